#pragma once
#include <string>

#include "utils/error.h"

// Writes a whole file so that a reader, or a run interrupted at any moment,
// sees either the old file or the new one, never a part.

// Attempts at finding a free name for the new file beside the old one
// before giving up; a name is taken only by another writer of the same file.
constexpr int ATOMIC_FILE_ATTEMPTS = 100;

// Makes the file at path hold text: written to a new file in the same
// folder, synced, given the old file's permissions (a new file's follow the
// umask) and renamed over path. A symbolic link at path is followed, so the
// file it names is the one replaced. False after reporting into error; the
// old file is then untouched.
bool File_WriteAtomically(const char *path, const std::string &text, Error *error);

// Whether File_WriteAtomically could write path now: a new file can be made
// beside it (it is made and removed again) and path is not a folder. False
// after reporting, in File_WriteAtomically's words, why not. For a file that
// is written only after long work, so that the work is not lost.
bool File_CheckWritable(const char *path, Error *error);
