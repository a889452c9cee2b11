#pragma once
#include <cstddef>
#include <string>

#include "cli/model/case_model.h"

namespace velk::cli {

// How the author wrote a case's #bytecode section, read once for a bless:
// the file's line break, where labels stand and what follows them, whether
// statements share lines. A bless writes every new statement and label in
// it.

struct Layout {
    const char *text;
    size_t len;
    const LineIndex *lines;
    std::string newline;       // "\r\n", "\r" or "\n", as the file breaks lines
    bool label_own_line;       // labels stand on lines of their own
    std::string label_indent;  // before a label
    // Between an author's label and its instruction on one line: padded
    // with spaces to the instruction's column (pad), or else the author's
    // own bytes (a tab, or one blank that does not reach the column of the
    // unlabelled instructions); one blank when the author wrote no such label.
    bool pad = true;
    size_t opcode_column = 0;
    std::string label_gap;
    bool several_per_line = false;  // most statements share their line with another
};

// The layout of the #bytecode section of the case of model, whose
// statements it holds.
Layout Layout_Of(const CaseModel &model);

// The first byte of the line of pos, and the blanks that start it.
size_t Layout_LineStart(const Layout &l, size_t pos);
std::string Layout_IndentOf(const Layout &l, size_t pos);

// Whether only blanks stand before pos on its line.
bool Layout_FirstOnLine(const Layout &l, size_t pos);

// Where the line of pos ends, past its line break, when only blanks follow
// pos on it; *at_end when the text (or a directive) comes first. npos when
// more text follows.
size_t Layout_RestOfLine(const Layout &l, size_t pos, bool *at_end);

// The label name and what follows it up to an instruction at indent, in
// the author's label layout: a label of its own line ends with the line; one
// before its instruction is padded to the author's instruction column, or
// followed by the author's own separator (a tab).
std::string Layout_LabelText(const Layout &l, const std::string &name, const std::string &indent);

}  // namespace velk::cli
