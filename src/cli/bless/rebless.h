#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/model/case_model.h"
#include "cli/view/align.h"
#include "velk/common/executable.h"
#include "test/case.h"

namespace velk::cli {

// The statements of an author's #bytecode section, and the rewrite of only
// the statements that differ from a new program: every other byte of the
// file (labels, spacing, tabs, line breaks, statements on one line) stays.

// The statements of the #bytecode section at offset within text, one per
// instruction of assembled (the program the section assembles to, with its
// spans); empty when the spans are missing. text ends in a zero byte.
std::vector<BytecodeStatement> Rebless_Statements(const char *text, size_t offset,
                                                  Executable *assembled);

// Rebless_Text for the case of model, whose #bytecode section's program
// and statements it holds, to the program new_program (the listing's).
bool Rebless_Rewrite(const CaseModel &model, const Program &new_program, std::string *out);

// Rebless_Rewrite in its two steps, for a caller that lets go of the model
// and of the section's program between them (on a very large case they are
// a third of what the check would come on top of): the rewritten text, then
// whether it splits into the #source section of old_text (whose sections
// are at sections) and a #bytecode section that assembles to exe.
bool Rebless_Edit(const CaseModel &model, const Program &new_program, std::string *out);
bool Rebless_Check(const std::string &text, std::string_view old_text,
                   const TestCaseSections &sections, Executable *exe);

// The file text with the #bytecode section rewritten to listing, statement
// by statement: statements of instructions that stay are kept byte for
// byte, those that change are rewritten from their opcode on (their label
// and the spacing around them stay), missing ones are inserted in the
// neighbouring statement's indentation and the file's line breaks, and
// extra ones are removed with their line (see Layout). An author's label
// follows the target of the jumps that named it (Labels_OfBless); a target
// no author label follows gets a new one in the author's label layout, and
// a label the bless leaves unused goes. A jump keeps the author's way of
// writing its target: an index stays an index. False when the section does not
// assemble, the listing does not assemble, or the rewritten text would not
// assemble to the listing's program (the caller then writes the whole
// section).
bool Rebless_Text(const char *text, size_t len, const TestCaseSections &sections,
                  const std::string &listing, std::string *out);

}  // namespace velk::cli
