#pragma once
#include <sys/stat.h>

#include <string>

#include "cli/write/temporary.h"
#include "velk/utils/error.h"

namespace velk::cli {

// Writes a whole file so that a reader, or a run interrupted at any moment,
// sees either the old file or the new one, never a part; and replaces a case
// only if it is still the file that was read, so that nothing written to it
// meanwhile is lost.

// What tells a file apart from another one, or from itself changed: taken
// when the file is read and compared when it is due to be replaced.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;  // 0 for no file: no file has inode 0
    off_t size = 0;
    timespec modified = {};
    // The change time: moved on by every change, of the contents or of the
    // owner, permissions or attributes, and by nothing else a user can do.
    timespec changed = {};
    nlink_t links = 0;
};

// The identity of the file that path names, taken with lstat, and in
// *target the path of that file: path itself, or, for a symbolic link when
// follow, the path it resolves to now. False when there is no such file.
bool File_Identify(const char *path, bool follow, std::string *target, FileIdentity *identity);

// Whether path, followed as File_Identify follows it, still names the file
// that identity describes, unchanged since the identity was taken (its
// contents and its metadata).
bool File_Unchanged(const char *path, bool follow, const FileIdentity &identity);

// Makes the file at path hold text: written to a new file in the same
// folder, synced, given the old file's owner, group, permissions, ACL and
// extended attributes (a new file's permissions follow the umask) and put in
// its place. Without expected, a symbolic link at path is followed, so the
// file it names is the one replaced, and the new file is renamed over it.
// With expected (from File_Identify, path its target), path is not
// followed: it is replaced only if it is still that regular file,
// unchanged, and what it keeps is read at the replacement; the new file is
// exchanged with it, and exchanged back when what came out of its place
// turns out to be another file or changed, so that a change made at any
// moment is never lost ("changed during the run"). Where the file system
// cannot exchange two names, the case is renamed aside, compared, and the
// new file linked into the empty name, which fails when a file appeared
// there meanwhile; the original goes back when it differs. Either way the
// original is looked at once more a moment later, and a change of its
// metadata that reached it after the swap is carried onto the new file
// (lastlook.h). False after
// reporting into error; the old file is then in its place (or, when
// something kept changing it, under the name the report gives) and no new
// file is left.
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
