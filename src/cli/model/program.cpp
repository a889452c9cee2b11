#include "cli/model/program.h"

#include <utility>

#include "velk/utils/assert.h"

namespace velk::cli {

Program Program_Decode(Executable *exe)
{
    Program program{exe, nullptr};
    if (exe == nullptr) return program;
    auto heads = std::make_shared<std::vector<InstrHead>>(static_cast<size_t>(exe->bodyl));
    for (int i = 0; i < exe->bodyl; i++) {
        int opcode = 0;
        Operand target = {};
        int count = 1;  // operand 0 alone
        Executable_Fetch(exe, i, &opcode, &target, &count);
        InstrHead &head = (*heads)[static_cast<size_t>(i)];
        head.opcode = static_cast<uint8_t>(opcode);
        head.has_target = count > 0 && Executable_IsTargetOperand(opcode, 0);
        head.target_inside = head.has_target && target.as_int >= 0 && target.as_int < exe->bodyl;
        if (head.target_inside) head.target = static_cast<int32_t>(target.as_int);
    }
    program.heads = std::move(heads);
    return program;
}

DecodedInstr Program_At(const Program &program, int index)
{
    VELK_ASSERT(index >= 0 && index < Program_Size(program));
    Executable *exe = program.exe;
    const InstrHead &head = Program_Head(program, index);
    DecodedInstr d;
    d.opcode = head.opcode;
    d.count = MAX_OPS;
    Executable_Fetch(exe, index, nullptr, d.ops, &d.count);
    d.has_target = head.has_target;
    d.target_inside = head.target_inside;
    if (d.has_target) d.target = d.ops[0].as_int;
    Program_Span(program, index, &d.offset, &d.length);
    return d;
}

}  // namespace velk::cli
