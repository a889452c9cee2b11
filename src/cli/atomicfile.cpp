#include "cli/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

void report_system(Error *error, const char *what, const std::string &path)
{
    Error_Report(error, true, "%s '%s' (%s)", what, path.c_str(), strerror(errno));
}

// Writes all of text to fd, retrying interrupted and partial writes.
bool write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Where the file lands (a symbolic link resolved), and the permissions of
// the file it replaces, if there is one. False after a report.
bool find_target(const char *path, std::string *target, bool *exists, mode_t *mode, Error *error)
{
    char resolved[PATH_MAX];
    struct stat st;
    if (realpath(path, resolved) != nullptr && stat(resolved, &st) == 0) {
        *target = resolved;
        *exists = true;
        *mode = st.st_mode & 07777;
        return true;
    }
    if (errno != ENOENT) {
        report_system(error, "cannot find", path);
        return false;
    }
    *target = path;
    *exists = false;
    return true;
}

// Creates the new file beside target; its name goes to *temp. -1 after a report.
int create_beside(const std::string &target, std::string *temp, Error *error)
{
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0; attempt < ATOMIC_FILE_ATTEMPTS; attempt++) {
        *temp = folder + "." + base + ".velk-" + std::to_string(getpid()) + "-" +
                std::to_string(attempt);
        // 0666 lets the umask decide a new file's permissions, as for any file.
        int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            if (fd < 0) report_system(error, "cannot create a file in", folder);
            return fd;
        }
    }
    report_system(error, "cannot create a file in", folder);
    return -1;
}

// Makes the folder's entry for the renamed file durable. A folder that
// cannot be synced (some file systems refuse) leaves the rename done, so
// that is not a failure.
void sync_folder(const std::string &target)
{
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : target.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    if (fsync(fd) != 0) {
        // See above: the rename has happened either way.
    }
    close(fd);
}

}  // namespace

bool File_WriteAtomically(const char *path, const std::string &text, Error *error)
{
    std::string target;
    bool exists = false;
    mode_t mode = 0;
    if (!find_target(path, &target, &exists, &mode, error)) return false;
    std::string temp;
    int fd = create_beside(target, &temp, error);
    if (fd < 0) return false;

    bool ok = write_all(fd, text) && (!exists || fchmod(fd, mode) == 0) && fsync(fd) == 0;
    if (!ok) report_system(error, "cannot write", temp);
    if (close(fd) != 0 && ok) {
        ok = false;
        report_system(error, "cannot write", temp);
    }
    if (ok && rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        report_system(error, "cannot replace", target);
    }
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    sync_folder(target);
    return true;
}

bool File_CheckWritable(const char *path, Error *error)
{
    std::string target;
    bool exists = false;
    mode_t mode = 0;
    if (!find_target(path, &target, &exists, &mode, error)) return false;
    struct stat st;
    if (exists && stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        report_system(error, "cannot replace", target);
        return false;
    }
    std::string temp;
    int fd = create_beside(target, &temp, error);
    if (fd < 0) return false;
    close(fd);
    unlink(temp.c_str());
    return true;
}
