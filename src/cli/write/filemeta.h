#pragma once
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "velk/utils/error.h"

namespace velk::cli {

// What a rewritten file keeps of the file it replaces besides its name: the
// owner, group, permissions and extended attributes (ACLs among them).

struct FileMetadata {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;  // the file type and the permission bits
    // (name, value) for every extended attribute, in the order listed.
    std::vector<std::pair<std::string, std::string>> attributes;
};

// Reads into *meta the metadata of the file at path, which st (from lstat or
// fstat) describes; the attributes are read from path itself, a symbolic
// link not followed. False after reporting into error, when not null.
bool Metadata_Read(const char *path, const struct stat &st, FileMetadata *meta, Error *error);

// Gives the file open as fd (temp_path, in reports) meta: the owner first,
// since a change of owner clears the set-user-ID bit, the ACL last, since
// setting the mode rewrites the ACL's mask, and no ACL meta lacks (a folder's
// default ACL is given to every new file in it). target names, in reports,
// the file meta came from. False after a report.
bool Metadata_Give(int fd, const FileMetadata &meta, const char *target, const char *temp_path,
                   Error *error);

// Reads into *meta the metadata of the file held open as fd (O_PATH will
// do), which may have no name any more. False with errno set.
bool Metadata_ReadHeld(int fd, FileMetadata *meta);

// Gives the file held open as fd (O_PATH will do) what changed in another
// file from was to now, field by field (the owner and group, the
// permissions, each extended attribute), where it still has what base, its
// own metadata when the other had was, holds: a change made to it since
// stays. target names, in reports, the file it is. False after a report.
bool Metadata_Carry(int fd, const FileMetadata &was, const FileMetadata &now,
                    const FileMetadata &base, const char *target, Error *error);

// Whether two files' metadata are the same, attribute for attribute.
bool Metadata_Same(const FileMetadata &a, const FileMetadata &b);

}  // namespace velk::cli
