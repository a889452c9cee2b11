#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "cli/model/bytecode_text.h"
#include "cli/model/program.h"
#include "cli/view/align.h"

namespace velk::cli {

// The labels of two aligned programs: the #bytecode section's (old) and the
// compiled one (new). A bless writes them, so that the blessed section reads
// as the author would have written it: an author's label follows the
// instruction that the jumps which named it now name, wherever it moved; a
// target that no author label follows gets "L<n>", with a number no author
// label uses. The failure views show the same names, so that what they show
// is what a bless writes.

// By row: the label of the row's new instruction, or "" when it needs none;
// *by_label gets, by new index, whether the jump or PUSHFUN there writes its
// target as a label. A kept jump keeps the author's way of writing its
// target; a new one takes the section's: an index when the author writes
// every target as one. A row needs a label when a jump of the new program
// that writes one names it. text is the file that the statements (of
// old_program, in the #bytecode section) are read from.
std::vector<std::string> Labels_OfBless(const std::vector<AlignRow> &rows,
                                        const Program &old_program, const Program &new_program,
                                        std::string_view text,
                                        const std::vector<BytecodeStatement> &statements,
                                        std::vector<bool> *by_label);

// By row, the names the views give: Labels_OfBless's for every row a bless
// labels, and a name for every other row that a target of
// either program names (the views show every target by a name): the
// author's label on the row where no other row took it, else a new "L<n>"
// numbered on from the bless's.
std::vector<std::string> Labels_OfView(const std::vector<AlignRow> &rows,
                                       const Program &old_program, const Program &new_program,
                                       std::string_view text,
                                       const std::vector<BytecodeStatement> &statements);

// The label the author wrote on the statement of the row's old
// instruction; empty when it has none (or the row has no old instruction).
std::string_view Labels_Author(const std::vector<AlignRow> &rows, size_t row, std::string_view text,
                               const std::vector<BytecodeStatement> &statements);

}  // namespace velk::cli
