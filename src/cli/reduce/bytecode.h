#pragma once
#include <string>
#include <vector>

#include "velk/common/executable.h"

// A #bytecode section as velk reduce rewrites it: every instruction of the
// assembled program as text, jump and PUSHFUN targets as instruction
// indexes, so that instructions can be dropped and the targets of the rest
// follow them.

namespace velk::cli {

struct BytecodeModel {
    bool ok = false;  // every instruction has a text
    std::vector<std::string>
        before;  // the instruction's text up to its target operand (all of it without one)
    std::vector<int> target;         // the target index; -1: no target operand
    std::vector<std::string> after;  // the text after the target operand
};

// The model of exe, checked: its text with nothing dropped assembles into
// exe again. Not ok when an operand has no text (a float no decimal text
// reproduces) or the check fails.
BytecodeModel Bytecode_Model(Executable *exe);

// The bytecode text of the program without the instructions marked in drop
// (indexes by exe's order); a target that was dropped names the instruction
// after it, and one past the end moves with the end.
std::string Bytecode_Render(const BytecodeModel &model, const std::vector<char> &drop);

}  // namespace velk::cli
