#pragma once
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli/write/filemeta.h"

namespace velk::cli {

// The last look at the file that came out of a case's place. A chmod, chown
// or setxattr looks its file's name up first and changes the file
// afterwards, and the system may hold the call in between: one that looked
// the case up before the swap changes the old file, after velk compared it.
// So the old file is held open, without a name, until such calls have had
// time to land, then looked at once more; what they changed is carried onto
// the new file, except where the new file was changed the same way since.
// The same holds for the new file when it is swapped out again, because the
// case had changed: a change that reaches it goes to the case.

// How long after the swap the old file is looked at for the last time.
constexpr long LAST_LOOK_MILLISECONDS = 50;

// Hands over old (a file just taken out of a case's place, held open) until
// its last look, closed after it: old_was is what it had then, target
// describes the file put in its place at path, and target_was what that
// file had then. The look is taken on the calling thread (its descriptors
// may be its own), at a later call or when the thread ends, which waits for
// it.
void LastLook_Defer(int old, const FileMetadata &old_was, const struct stat &target,
                    const FileMetadata &target_was, const std::string &path);

// Takes the looks still waiting on the calling thread (the other threads'
// are taken when they end) and gives what every thread could not carry onto
// a new file since the last call, one message each ("cannot keep the owner
// and group of 'PATH' (REASON)"): the change stays on the old file, which
// is gone, so the user is to be told.
std::vector<std::string> LastLook_Finish();

}  // namespace velk::cli
