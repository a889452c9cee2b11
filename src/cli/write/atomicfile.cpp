/*
 * Replaces whole files by writing a temporary file next to the target and renaming it into place,
 * and takes the identities that show whether a file has changed. write_over runs the plain
 * replacement from finding the target to syncing the folder; a replacement that expects a certain
 * file goes to CaseSwap_Replace, which uses the same write, finish and sync helpers. Failures are
 * reported from errno, so a report has to come before any other call that could change it.
 */
#include "cli/write/atomicfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "cli/write/caseswap.h"
#include "cli/write/filemeta.h"
#include "cli/write/steps.h"

namespace velk::cli {

void File_ReportSystem(Error *error, const char *what, const std::string &path)
{
    Error_Report(error, true, "%s '%s' (%s)", what, path.c_str(), strerror(errno));
}

bool File_WriteAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text: if it takes 4 of 10 bytes, the next call starts at
        // offset 4 with 6 left. An interrupted call is repeated from the same place, and an empty
        // text succeeds without a call.
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool File_WriteBeside(const std::string &target, const std::string &text, TemporaryFile *temp,
                      Error *error)
{
    // The same folder means the same file system as a rule, which rename needs to replace the
    // target in one step.
    if (!temp->create_beside(target, error)) return false;
    if (File_WriteAll(temp->fd(), text)) return true;
    File_ReportSystem(error, "cannot write", temp->path());
    return false;
}

bool File_Finish(TemporaryFile *temp, Error *error)
{
    // The sync needs the descriptor, so it comes before the close. The close counts too, as some
    // file systems report a failed write only then.
    if (fsync(temp->fd()) == 0 && temp->close_now()) return true;
    File_ReportSystem(error, "cannot write", temp->path());
    return false;
}

std::string File_FolderOf(const std::string &target)
{
    size_t slash = target.rfind('/');
    // "a/b" gives "a", "/b" gives "/" and "b" gives ".".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
}

void File_SyncFolder(const std::string &target)
{
    // Syncing the file does not make its new name durable; that takes a sync of the folder. It is
    // done as far as possible, and a failure is not reported.
    int fd = open(File_FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    if (fsync(fd) != 0) {
        // A folder that cannot be synced leaves the rename done (steps.h).
    }
    close(fd);
}

namespace {

// Where the file lands (a symbolic link resolved), and the status of the
// file it replaces, if there is one. False after a report.
bool find_target(const char *path, std::string *target, bool *exists, struct stat *st, Error *error)
{
    char resolved[PATH_MAX];
    if (realpath(path, resolved) != nullptr && stat(resolved, st) == 0) {
        *target = resolved;
        *exists = true;
        return true;
    }
    // A link that leads nowhere also gives ENOENT. The target is then path itself, and *st must
    // not be used.
    if (errno != ENOENT) {
        File_ReportSystem(error, "cannot find", path);
        return false;
    }
    *target = path;
    *exists = false;
    return true;
}

// Writes text straight into the existing file at path (not a regular file).
bool write_in_place(const char *path, const std::string &text, Error *error)
{
    // Without O_CREAT a name that has vanished is an error and no regular file appears in its
    // place. O_NOCTTY keeps a terminal from becoming the controlling one.
    int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        File_ReportSystem(error, "cannot open", path);
        return false;
    }
    bool ok = File_WriteAll(fd, text);
    if (!ok) File_ReportSystem(error, "cannot write", path);
    // The descriptor is closed even after a failed write, but ok keeps a second report from
    // following the first.
    if (close(fd) != 0 && ok) {
        File_ReportSystem(error, "cannot write", path);
        ok = false;
    }
    return ok;
}

// The new file renamed over the file at path (a report), whatever it is now.
bool write_over(const char *path, const std::string &text, Error *error)
{
    std::string target;
    bool exists = false;
    struct stat old;
    if (!find_target(path, &target, &exists, &old, error)) return false;
    TemporaryFile temp;
    FileMetadata meta;
    if (!File_WriteBeside(target, text, &temp, error)) return false;
    // The metadata are given while the descriptor is open and before File_Finish, so that its sync
    // comes after them. A new file has none to take over.
    if (exists && !(Metadata_Read(target.c_str(), old, &meta, error) &&
                    Metadata_Give(temp.fd(), meta, target.c_str(), temp.path(), error)))
        return false;
    if (!File_Finish(&temp, error)) return false;
    if (rename(temp.path(), target.c_str()) != 0) {
        File_ReportSystem(error, "cannot replace", target);
        return false;
    }
    // The rename has used up the temporary name, so temp must no longer treat it as its own to
    // clean up.
    temp.keep();
    File_SyncFolder(target);
    return true;
}

}  // namespace

bool File_Identify(const char *path, bool follow, std::string *target, FileIdentity *identity)
{
    struct stat st;
    if (lstat(path, &st) != 0) return false;
    *target = path;
    // Without follow, a link is identified as the link itself.
    if (follow && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path, resolved) == nullptr || lstat(resolved, &st) != 0) return false;
        *target = resolved;
    }
    *identity = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, st.st_nlink};
    return true;
}

bool File_Unchanged(const char *path, bool follow, const FileIdentity &identity)
{
    std::string target;
    FileIdentity now;
    auto same = [](const timespec &a, const timespec &b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    // A default identity has inode 0 and never matches. Contents rewritten at the same size with
    // the old modification time put back still differ in the change time.
    return identity.inode != 0 && File_Identify(path, follow, &target, &now) &&
           now.device == identity.device && now.inode == identity.inode &&
           now.size == identity.size && same(now.modified, identity.modified) &&
           same(now.changed, identity.changed);
}

bool File_WriteAtomically(const char *path, const std::string &text, const FileIdentity *expected,
                          Error *error)
{
    return expected == nullptr ? write_over(path, text, error)
                               : CaseSwap_Replace(path, text, *expected, error);
}

bool File_WriteReport(const char *path, const std::string &text, Error *error)
{
    struct stat st;
    // stat follows links, so a link to a device is written in place as well. A folder goes on to
    // the atomic path, which reports the failure.
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return write_in_place(path, text, error);
    return File_WriteAtomically(path, text, nullptr, error);
}

bool File_CheckWritable(const char *path, Error *error)
{
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // Opening a FIFO now would wait for its reader, or be its writer.
        if (access(path, W_OK) == 0) return true;
        File_ReportSystem(error, "cannot open", path);
        return false;
    }
    std::string target;
    bool exists = false;
    if (!find_target(path, &target, &exists, &st, error)) return false;
    if (exists && S_ISDIR(st.st_mode)) {
        // No call has failed here, so errno is set by hand for the report to read.
        errno = EISDIR;
        File_ReportSystem(error, "cannot replace", target);
        return false;
    }
    TemporaryFile temp;
    return temp.create_beside(target, error);
}

}  // namespace velk::cli
