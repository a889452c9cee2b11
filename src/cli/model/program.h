#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velk/common/executable.h"
#include "velk/common/instr.h"

namespace velk::cli {

// A program decoded once, for every part of velk that reads its
// instructions: this is the one place that fetches them from the
// executable. String operands point into the executable, which outlives
// the decoded form.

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
    std::vector<DecodedInstr> instrs;
};

// exe decoded; null gives an empty program.
Program Program_Decode(Executable *exe);

inline int Program_Size(const Program &program)
{
    return static_cast<int>(program.instrs.size());
}

}  // namespace velk::cli
