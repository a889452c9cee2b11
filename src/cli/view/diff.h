#pragma once
#include <string>
#include <string_view>

#include "cli/model/case_model.h"
#include "cli/view/listing.h"

namespace velk::cli {

// The views of a failed case. The aligned view lines up both programs with
// a sequence diff over instructions (jump and PUSHFUN targets compared
// through the alignment), so that an inserted or deleted instruction shows
// as that and nothing else: every differing hunk with a few rows of
// context, "+" rows for what only the compiled program has, "-" rows for
// what only the #bytecode section has, ">" rows for instructions that
// differ, targets as labels (the author's where there is one), and under
// each hunk the source line of its first differing instruction with a
// caret, and its bytecode line. The unified view is a plain unified diff of
// both programs' listings, with the same labels.

// Rows shown before and after each difference: enough to see where in the
// program it stands without flooding a CI log.
constexpr int DIFF_CONTEXT = 3;

// Widest column of instruction texts; longer texts are cut so that both
// columns and the gutter fit a 100-column terminal.
constexpr int DIFF_COLUMN_MAX = 44;

// Hunks the aligned view shows; a line under them counts the others. Past
// a few, the case is better blessed or rewritten than read hunk by hunk.
constexpr int DIFF_HUNK_MAX = 8;

// Differing rows the aligned view shows in all, for programs that differ
// almost everywhere (one hunk of thousands of rows).
constexpr int DIFF_ROW_MAX = 40;

struct DiffInput {
    const Program *compiled;   // from the #source section
    const Program *assembled;  // from the #bytecode section
    std::string_view log;      // the comparison's line, which names the differing instruction
    // Where each program's spans point: base at the section's start, end at
    // its end, so that a span at or past the end (the closing RETURN 0, any
    // instruction of an empty section) lies after the section's last line.
    // lines null: the text is not known, and no snippet is shown.
    SpanText source;
    SpanText bytecode;
    // The #bytecode section's statements, whose labels the views keep;
    // null: none known.
    const std::vector<BytecodeStatement> *statements;
};

// The input for the failed case of model; it points into model.
DiffInput Diff_InputOf(const CaseModel &model, std::string_view log);

// The comparison's line as velk-test words it, with floats written as the
// bytecode text that assembles to them (as velk compile writes them) and
// strings escaped (a double quote inside one as \").
std::string Diff_Headline(const DiffInput &input);

// The file line that the view names first: that of the #source code of the
// first differing instruction (the section's last line for the closing
// RETURN 0), or of the #bytecode statement when the compiled program has
// none there; 0 when neither has a place.
long Diff_FirstLine(const DiffInput &input);

// The aligned view, every line starting with indent and ended by a line
// feed. When two differing instructions differ in a string operand, a line
// under them names the first differing byte (counted from 1); when a shown
// string needed escapes, a closing note says that #bytecode takes the raw
// bytes.
std::string Diff_Render(const DiffInput &input, bool colour, std::string_view indent);

// Both programs as listings, one instruction per line and every target by
// the label of its aligned row: the #bytecode section's and the compiled
// one. Operands are written for reading, as in the aligned view.
void Diff_Listings(const DiffInput &input, std::string *expected, std::string *compiled);

// The unified diff from the #bytecode listing to the compiled one.
std::string Diff_Unified(const DiffInput &input);

}  // namespace velk::cli
