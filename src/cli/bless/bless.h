#pragma once
#include <cstddef>
#include <string>

#include "cli/model/case_model.h"
#include "cli/model/pipeline.h"
#include "cli/write/atomicfile.h"
#include "test/case.h"
#include "velk/utils/error.h"

namespace velk::cli {

// velk check --bless: rewrites the #bytecode section of a failed test case
// to the listing of its #source section, leaving every other byte of the
// file as it was. The new text is checked in memory first (it must split
// into the same #source section and pass), then written beside the old file
// and renamed over it, so that an interrupted run leaves either the old or
// the new file, whole.

// The file text with the #bytecode section rewritten to the listing. Where
// the section has statements, only those that differ from the listing's
// program are rewritten, inserted or removed, and every other byte stays
// (see Rebless_Text). Otherwise, and whenever that rewrite cannot be made,
// everything from just after the "#bytecode" keyword to the end of the
// section's text is replaced by a line break and the listing, so that the
// directive stands on a line of its own and the listing keeps its own
// indentation. Line breaks between statements are written as the file
// writes them ("\r\n", "\r" or "\n"); a line feed inside a string stays
// one. The white space that followed the section's text is kept (a line
// break is put after the listing when there was none), and so is every
// byte before the keyword and after the section. False, with the reason in
// *why, for a listing that no case can hold: one with a directive (a string
// holding "#bytecode" or "#source"), which would end the section.
bool Bless_Splice(const char *text, size_t len, const TestCaseSections &sections,
                  const std::string &listing, std::string *out, std::string *why);

// The text that blessing the failed case in run (read from path; model is
// its model) would write, checked as Bless_Case checks it. False, with the
// reason in *why, when there is no such text. The check runs the new text
// as a case of its own; so that its run does not come on top of the first
// one's on a very large case, the model's #source reading is released
// first, the rest of the model and the #bytecode section's program once
// the text is made, and the run's other program once the text's assembled
// section was compared with it (CaseModel_Release, CaseRun_ReleasePrograms):
// only the run's file and sections are left to read.
bool Bless_Preview(const char *path, CaseRun *run, CaseModel *model, std::string *text,
                   std::string *why);

// Rewrites the failed case that run holds (from CaseRun_Execute on path),
// if the file is still the one read_as describes (taken before it was read).
// False, with the reason in *why and the file untouched, when the listing
// cannot be expressed, would not make the case pass, the file changed, or it
// cannot be written. True with a warning in *why, or *why empty.
// Releases the run's programs and the model as Bless_Preview does.
bool Bless_Case(const char *path, CaseRun *run, CaseModel *model, const FileIdentity &read_as,
                std::string *why);

// Replaces the case file at path by text, as Bless_Case does once it has
// its text: only if the file may be written and is still the one read_as
// describes. False with the reason in *why; true with a warning in *why,
// or *why empty.
bool Bless_Write(const char *path, const std::string &text, const FileIdentity &read_as,
                 std::string *why);

}  // namespace velk::cli
