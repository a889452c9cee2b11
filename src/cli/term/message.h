#pragma once
#include "velk/utils/error.h"

namespace velk::cli {

// Words that more than one command says, kept in one place so that they
// read the same wherever they are said.

// Reports "cannot open 'PATH' (REASON)" into error, REASON the system's
// words for the errno code: how every command says that a file or suite it
// was given cannot be opened (there is no such file, no permission, a
// folder on the way is missing).
void Message_CannotOpen(Error *error, const char *path, int code);

}  // namespace velk::cli
