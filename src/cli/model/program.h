#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velk/common/executable.h"
#include "velk/common/instr.h"

namespace velk::cli {

// A program as every part of velk reads its instructions: this is the one
// place that fetches them from the executable. An instruction is decoded
// when it is read, not kept: a decoded one takes more than twice the
// executable's own bytes, and a very large case has millions. String
// operands point into the executable, which outlives the program.

struct DecodedInstr {
    int opcode = 0;
    int count = 0;  // operands
    Operand ops[MAX_OPS] = {};
    bool has_target = false;     // operand 0 is a jump or PUSHFUN target
    bool target_inside = false;  // ... that names an instruction of the program
    int64_t target = 0;
    int offset = -1;  // the span the instruction came from, in the text it was read from
    int length = -1;
};

struct Program {
    Executable *exe = nullptr;
};

// The program of exe; null gives an empty program.
Program Program_Decode(Executable *exe);

inline int Program_Size(const Program &program)
{
    return program.exe != nullptr ? program.exe->bodyl : 0;
}

// Instruction index (0 <= index < Program_Size) of program, decoded.
DecodedInstr Program_At(const Program &program, int index);

// An instruction's opcode and target, without its operands: what most
// readers of a bless need, read in place (a bless reads each instruction
// of both programs a dozen times).
struct InstrHead {
    int32_t target = -1;  // when target_inside; -1 otherwise
    uint8_t opcode = 0;
    bool has_target = false;     // operand 0 is a jump or PUSHFUN target
    bool target_inside = false;  // ... that names an instruction of the program
};

// The opcode and target of instruction index (0 <= index < Program_Size).
inline InstrHead Program_Head(const Program &program, int index)
{
    const Instruction &instr = program.exe->body[index];
    InstrHead head;
    head.opcode = static_cast<uint8_t>(instr.opcode);
    // A target is operand 0, an integer, stored as it is.
    head.has_target = instr_table[instr.opcode].target;
    int64_t target = static_cast<int64_t>(instr.operands[0]);
    head.target_inside = head.has_target && target >= 0 && target < program.exe->bodyl;
    if (head.target_inside) head.target = static_cast<int32_t>(target);
    return head;
}

// The span instruction index (0 <= index < Program_Size) came from, in the
// text it was read from: false, with -1 in both, when the program has no
// text attached.
inline bool Program_Span(const Program &program, int index, int *offset, int *length)
{
    if (program.exe->src == nullptr) {
        *offset = *length = -1;
        return false;
    }
    *offset = program.exe->body[index].offset;
    *length = program.exe->body[index].length;
    return true;
}

// For every instruction of program, the number of its label if a jump or
// PUSHFUN of the program names it as target (0, 1, ... in instruction
// order, as a listing writes them), else -1.
std::vector<int> Program_LabelNumbers(const Program &program);

}  // namespace velk::cli
