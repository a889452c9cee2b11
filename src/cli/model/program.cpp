#include "cli/model/program.h"

#include "utils/assert.h"

namespace velk::cli {

Program Program_Decode(Executable *exe)
{
    return Program{exe};
}

DecodedInstr Program_At(const Program &program, int index)
{
    VELK_ASSERT(index >= 0 && index < Program_Size(program));
    Executable *exe = program.exe;
    DecodedInstr d;
    d.count = MAX_OPS;
    Executable_Fetch(exe, index, &d.opcode, d.ops, &d.count);
    d.has_target = d.count > 0 && Executable_IsTargetOperand(d.opcode, 0);
    if (d.has_target) {
        d.target = d.ops[0].as_int;
        d.target_inside = d.target >= 0 && d.target < exe->bodyl;
    }
    d.offset = Executable_GetInstrOffset(exe, index);
    d.length = Executable_GetInstrLength(exe, index);
    return d;
}

}  // namespace velk::cli
