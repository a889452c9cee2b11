#pragma once
#include <string>
#include <string_view>

#include "cli/listing.h"
#include "cli/pipeline.h"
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
    // The file up to the end of each section, base at the section's start: a
    // span at or past len (the closing RETURN 0, any instruction of an empty
    // section) lies after the section's last line.
    SpanText source;
    SpanText bytecode;
};

// The input for a failed case that CaseRun_Execute ran; it points into run.
DiffInput Diff_InputOf(const CaseRun &run);

// The index of the instruction the comparison's line is about; for a
// difference in size, the end of the shorter program.
int Diff_FirstDifference(const DiffInput &input);

// The view, every line starting with indent and ended by a line feed. When
// the differing instructions differ in a string operand, a line under them
// names the first differing byte (counted from 1); when a shown string
// needed escapes, a closing note says that #bytecode takes the raw bytes.
std::string Diff_Render(const DiffInput &input, bool colour, std::string_view indent);

// One instruction for reading: the opcode and its operands, targets as
// plain indexes, floats as the bytecode text that assembles to them (as the
// listing writes them, so that the text can be pasted into #bytecode; a
// float without such a text shows its 17 digits and says so), control bytes
// and backslashes inside strings escaped. "(end of program)" past the last
// one. *escaped, when given, is set when a string needed an escape.
std::string Diff_InstructionText(Executable *exe, int index, bool *escaped = nullptr);
