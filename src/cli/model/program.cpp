#include "cli/model/program.h"

namespace velk::cli {

Program Program_Decode(Executable *exe)
{
    Program program;
    program.exe = exe;
    if (exe == nullptr) return program;
    program.instrs.resize(static_cast<size_t>(exe->bodyl));
    for (int i = 0; i < exe->bodyl; i++) {
        DecodedInstr &d = program.instrs[static_cast<size_t>(i)];
        d.count = MAX_OPS;
        Executable_Fetch(exe, i, &d.opcode, d.ops, &d.count);
        d.has_target = d.count > 0 && Executable_IsTargetOperand(d.opcode, 0);
        if (d.has_target) {
            d.target = d.ops[0].as_int;
            d.target_inside = d.target >= 0 && d.target < exe->bodyl;
        }
        d.offset = Executable_GetInstrOffset(exe, i);
        d.length = Executable_GetInstrLength(exe, i);
    }
    return program;
}

}  // namespace velk::cli
