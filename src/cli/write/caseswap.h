#pragma once
#include <string>

#include "cli/write/atomicfile.h"
#include "velk/utils/error.h"

namespace velk::cli {

// The replacement of a case by its blessed text, only if the case is still
// the file that was read; File_WriteAtomically with an expected identity
// describes what it does on each kind of file system.

// Puts text in the place of the case at path if it is still the regular file
// expected describes, unchanged, and nothing changes it until its place is
// taken. False after a report (the case then as it is, or, when something
// kept changing it, what came out of its place kept under the name the
// report gives).
bool CaseSwap_Replace(const char *path, const std::string &text, const FileIdentity &expected,
                      Error *error);

}  // namespace velk::cli
