#pragma once
#include <string>

#include "cli/write/temporary.h"
#include "velk/utils/error.h"

namespace velk::cli {

// The steps every safe write takes, shared by the writing of a report and the
// replacement of a case.

// Reports "WHAT 'PATH' (the system's reason)" into error.
void File_ReportSystem(Error *error, const char *what, const std::string &path);

// Writes all of text to fd, retrying interrupted and partial writes; false
// with errno set.
bool File_WriteAll(int fd, const std::string &text);

// Makes a new file beside target holding text. False after a report.
bool File_WriteBeside(const std::string &target, const std::string &text, TemporaryFile *temp,
                      Error *error);

// Makes the new file's contents and metadata durable and closes it. False
// after a report.
bool File_Finish(TemporaryFile *temp, Error *error);

// The folder that holds path: "." for a name alone.
std::string File_FolderOf(const std::string &path);

// Makes the folder's entry for the renamed file durable. A folder that
// cannot be synced (some file systems refuse) leaves the rename done, so
// that is not a failure.
void File_SyncFolder(const std::string &path);

}  // namespace velk::cli
