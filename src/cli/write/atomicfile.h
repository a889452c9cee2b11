#pragma once
#include <sys/stat.h>

#include <string>

#include "velk/utils/error.h"

using namespace velk;

namespace velk::cli {

// Writes a whole file so that a reader, or a run interrupted at any moment,
// sees either the old file or the new one, never a part.

// Attempts at finding a free name for the new file beside the old one
// before giving up; a name is taken only by another writer of the same file.
constexpr int ATOMIC_FILE_ATTEMPTS = 100;

// Files being written at once at most: one per job and the report.
constexpr int ATOMIC_FILE_SLOTS = 1100;

// What tells a file apart from another one, or from itself changed: taken
// when the file is read and compared just before it is replaced.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;  // 0 for no file: no file has inode 0
    off_t size = 0;
    timespec modified = {};
    nlink_t links = 0;
};

// The identity of the file that path names, taken with lstat, and in
// *target the path of that file: path itself, or, for a symbolic link when
// follow, the path it resolves to now. False when there is no such file.
bool File_Identify(const char *path, bool follow, std::string *target, FileIdentity *identity);

// Whether the new file beside path would be named like velk's own
// temporary files (".NAME.velk-PID-N"); name is the file name alone.
bool File_IsTemporaryName(const char *name);

// Makes SIGINT, SIGTERM and SIGHUP remove every temporary file still being
// written before the signal ends the program as it would have (signals the
// parent ignores stay ignored), and ignores SIGPIPE and SIGXFSZ, so that a
// write to a closed pipe or past the file-size limit fails with an error the
// program reports instead of ending it. Called once, at start-up.
void File_RemoveTemporariesOnSignals();

// Makes the file at path hold text: written to a new file in the same
// folder, synced, given the old file's owner, group, permissions, ACL and
// extended attributes (a new file's permissions follow the umask) and
// renamed over path. A symbolic link at path is followed, so the file it
// names is the one replaced. With expected (from File_Identify, path its
// target), path is not followed: it is replaced only if it is still that
// regular file, unchanged, when the rename is due. False after reporting
// into error; the old file is then untouched and no new file is left.
bool File_WriteAtomically(const char *path, const std::string &text, const FileIdentity *expected,
                          Error *error);

// Writes text to path: into the file itself when path names something that
// exists and is not a regular file (a device, a FIFO, a terminal), so that
// it is never replaced by a regular file; File_WriteAtomically otherwise.
bool File_WriteReport(const char *path, const std::string &text, Error *error);

// Whether File_WriteReport could write path now: a new file can be made
// beside it (it is made and removed again) and path is not a folder, or
// path is something else than a regular file that may be written. False
// after reporting, in File_WriteAtomically's words, why not. For a file that
// is written only after long work, so that the work is not lost.
bool File_CheckWritable(const char *path, Error *error);

}  // namespace velk::cli
