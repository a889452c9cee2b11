#include "cli/model/program.h"

#include "velk/utils/assert.h"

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
    // Executable_GetInstrOffset and _Length, read at once: a bless of a
    // large case decodes each instruction a few times.
    if (exe->src != nullptr) {
        d.offset = exe->body[index].offset;
        d.length = exe->body[index].length;
    }
    return d;
}

}  // namespace velk::cli
