/*
 * Reads an executable's instructions on demand. Program_Decode only wraps the pointer; the work
 * happens in Program_At, one instruction per call, and string operands point into the executable's
 * head, so it must outlive them.
 */
#include "cli/model/program.h"

#include <cstring>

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
    const Instruction &instr = exe->body[index];
    const InstrInfo &info = instr_table[instr.opcode];
    // The slots read by the row's operand types, as Executable_Fetch reads
    // them, in place: its call and copies cost 10 % of a listing.
    DecodedInstr d;
    d.opcode = instr.opcode;
    d.count = info.opcount;
    for (int k = 0; k < d.count; k++) {
        Operand &op = d.ops[k];
        op.type = info.optypes[k];
        switch (op.type) {
            case OPTP_INT:
                op.as_int = static_cast<int64_t>(instr.operands[k]);
                break;
            case OPTP_FLOAT:
                // The slot holds the float's bit pattern, so the bytes are copied; a cast would
                // convert the integer's value.
                memcpy(&op.as_float, &instr.operands[k], sizeof op.as_float);
                break;
            default:
                VELK_ASSERT(instr.operands[k] < static_cast<uint64_t>(exe->headl));
                op.as_string = exe->head + instr.operands[k];
                break;
        }
    }
    d.has_target = d.count > 0 && info.target;
    if (d.has_target) {
        d.target = d.ops[0].as_int;
        // One past the last instruction is outside: with bodyl 5, targets 0 to 4 are inside, 5 and
        // -1 are not.
        d.target_inside = d.target >= 0 && d.target < exe->bodyl;
    }
    if (exe->src != nullptr) {
        d.offset = instr.offset;
        d.length = instr.length;
    }
    return d;
}

// Marks the targets first, then numbers them in instruction order, not in order of the jumps.
// Jumps to 7, 3 and 7 again give instruction 3 label 0 and instruction 7 label 1; the others keep
// -1, and targets outside the program get no label.
std::vector<int> Program_LabelNumbers(const Program &program)
{
    int count = Program_Size(program);
    std::vector<int> labels(static_cast<size_t>(count), -1);
    for (int i = 0; i < count; i++) {
        const Instruction &instr = program.exe->body[i];
        // A target is an integer operand, stored as it is.
        int64_t target = static_cast<int64_t>(instr.operands[0]);
        if (instr_table[instr.opcode].target && target >= 0 && target < count)
            labels[static_cast<size_t>(target)] = 0;
    }
    int next = 0;
    for (int &label : labels)
        if (label == 0) label = next++;
    return labels;
}

}  // namespace velk::cli
