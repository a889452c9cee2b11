#pragma once
#include <string>
#include <string_view>

#include "cli/listing.h"
#include "common/executable.h"

// The side-by-side view of a failed case: both programs from a few
// instructions before the first difference, the differing instruction
// marked, and under it the source line that produced the compiled
// instruction, with a caret at its span, and the bytecode line of the
// expected one.

// Instructions shown before and after the differing one: enough to see
// where in the program it stands without flooding a CI log.
constexpr int DIFF_CONTEXT = 3;

// Widest column of instruction texts; longer texts are cut so that both
// columns and the gutter fit a 100-column terminal.
constexpr int DIFF_COLUMN_MAX = 44;

struct DiffInput {
    Executable *compiled;   // from the #source section
    Executable *assembled;  // from the #bytecode section
    std::string_view log;   // the comparison's line, which names the differing instruction
    SpanText source;        // the file, base at the #source section
    SpanText bytecode;      // the file, base at the #bytecode section
};

// The index of the instruction the comparison's line is about; for a
// difference in size, the end of the shorter program.
int Diff_FirstDifference(const DiffInput &input);

// The view, every line starting with indent and ended by a line feed.
std::string Diff_Render(const DiffInput &input, bool colour, std::string_view indent);

// One instruction for reading: the opcode and its operands, targets as
// plain indexes, floats with the 17 digits that tell any two apart, control
// bytes inside strings escaped. "(end of program)" past the last one.
std::string Diff_InstructionText(Executable *exe, int index);
