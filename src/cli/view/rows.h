#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "cli/view/align.h"
#include "cli/view/diff.h"

namespace velk::cli {

// Both programs of a failed case aligned for reading, as the aligned and
// the unified view show them: the rows, the name of every row that a target
// names (the names a bless writes, Labels_OfView), and each instruction as
// text.

constexpr std::string_view DIFF_LEFT_HEADING = "compiled (#source)";
constexpr std::string_view DIFF_RIGHT_HEADING = "expected (#bytecode)";

// Marks, in the aligned view's expected column, a label that the #bytecode
// section does not write on that instruction: its jumps name the row by
// index, or the author's label stands elsewhere (a bless moves it here).
constexpr char DIFF_UNWRITTEN_MARK = '*';

struct DiffRows {
    std::vector<AlignRow> rows;
    std::vector<std::string> names;  // by row; "" for a row no target names
    std::vector<char> unwritten;     // by row: its #bytecode statement lacks its name
    // By row: a jump of the compiled program names it.
    std::vector<char> compiled_target;
    std::vector<int> expected_rows;  // the row of each #bytecode instruction
    std::vector<int> compiled_rows;
    bool marked = false;  // the expected column marks the names that are unwritten
};

DiffRows DiffRows_Of(const DiffInput &input);

// The expected column's names: those the author did not write marked.
void DiffRows_MarkUnwritten(DiffRows *rows);

// The name of row as the compiled or the expected column shows it: the
// compiled column names only the rows its own jumps name, the expected one
// every row a bless labels too (marked when unwritten). (Not a second table
// of names: a very large case has millions of rows.)
std::string DiffRows_Name(const DiffRows &rows, size_t row, bool compiled);

// The float as the bytecode text that assembles to it (*has_text), or its
// 17 digits.
std::string DiffRows_FloatText(double value, bool *has_text);

// Instruction index of one side (compiled: the #source program's) for
// reading: its opcode and operands, a target by its row's name, after "-> "
// with arrow, a string in double quotes with its control bytes, backslashes
// and double quotes escaped (Printable_Quoted); *escaped set when a string
// needed escapes.
std::string DiffRows_Instruction(const Program &program, int index, const DiffRows &rows,
                                 bool compiled, bool arrow, bool *escaped);

}  // namespace velk::cli
