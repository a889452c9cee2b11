#include "cli/write/atomicfile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velk::cli {

namespace {

// ---------------------------------------------------------------------------
// The temporary files a signal must remove
// ---------------------------------------------------------------------------

// A slot holds the path of one temporary file that may exist. The signal
// handler reads the slots without a lock, so a slot's path is written only
// while the slot is claimed and published with a release store.
enum SlotState : int { SLOT_FREE, SLOT_CLAIMED, SLOT_LIVE };

struct TemporarySlot {
    std::atomic<int> state{SLOT_FREE};
    char path[PATH_MAX] = {};
};

// Initialized at compile time, so the slots stay untouched zero pages until
// a bless claims one: set at start-up, the state of each would bring in a
// page of its own, 4 MB for every run of velk.
constinit TemporarySlot temporary_slots[ATOMIC_FILE_SLOTS];

// Set once a fatal signal arrived: no new temporary file is made after it.
std::atomic<bool> dying{false};
// Threads between claiming a slot and making its file. The handler waits for
// them, so that no file is made after it has removed the others.
std::atomic<int> creating{0};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets the flag");

// The signals that end velk. SIGPIPE and SIGXFSZ are ignored instead (see
// File_RemoveTemporariesOnSignals): a write to a pipe without a reader or past
// the file-size limit then fails, and the failure is reported and cleaned up
// like any other.
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Spins of the handler waiting for a file being made; a thread makes one in
// a few microseconds, and the bound keeps a stopped thread from hanging the
// exit.
constexpr long HANDLER_WAIT_SPINS = 100000000;

extern "C" void remove_temporaries(int sig)
{
    dying.store(true);
    for (long spin = 0; spin < HANDLER_WAIT_SPINS && creating.load() != 0; spin++) {
    }
    for (TemporarySlot &slot : temporary_slots)
        if (slot.state.load(std::memory_order_acquire) == SLOT_LIVE) unlink(slot.path);
    // Ended by the signal itself, so the exit status still names it.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Blocks the cleanup signals on this thread while a temporary file is made
// and published: its handler then runs on another thread, which waits for
// this one, or after the file is published.
class SignalsHeld {
   public:
    SignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (int sig : CLEANUP_SIGNALS) sigaddset(&held, sig);
        pthread_sigmask(SIG_BLOCK, &held, &saved_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

   private:
    sigset_t saved_;
};

// A temporary file being written: its descriptor and its slot. Removed
// again on every way out unless kept.
class Temporary {
   public:
    Temporary() = default;
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;
    ~Temporary()
    {
        if (fd_ >= 0) close(fd_);
        if (slot_ == nullptr) return;
        if (!kept_) unlink(slot_->path);
        slot_->state.store(SLOT_FREE, std::memory_order_release);
    }

    // Makes the file path (O_EXCL) and publishes it; -1 with errno set.
    int create(const std::string &path)
    {
        SignalsHeld held;
        creating++;
        int fd = -1;
        if (dying.load()) {
            errno = EINTR;
        } else if (path.size() >= sizeof slot_->path) {
            errno = ENAMETOOLONG;
        } else if (claim()) {
            memcpy(slot_->path, path.c_str(), path.size() + 1);
            slot_->state.store(SLOT_LIVE, std::memory_order_release);
            // 0666 lets the umask decide a new file's permissions, as for any file.
            fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) release();
        } else {
            errno = EMFILE;
        }
        creating--;
        fd_ = fd;
        return fd;
    }

    int fd() const { return fd_; }
    const char *path() const { return slot_->path; }

    // Closes the descriptor; false with errno set when the close failed.
    bool close_now()
    {
        int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }

    // The file has been renamed: nothing is left to remove.
    void keep() { kept_ = true; }

   private:
    bool claim()
    {
        for (TemporarySlot &slot : temporary_slots) {
            int expected = SLOT_FREE;
            if (slot.state.compare_exchange_strong(expected, SLOT_CLAIMED)) {
                slot_ = &slot;
                return true;
            }
        }
        return false;
    }

    // Gives the slot back without touching its path's file (not ours).
    void release()
    {
        int saved = errno;
        slot_->state.store(SLOT_FREE, std::memory_order_release);
        slot_ = nullptr;
        errno = saved;
    }

    int fd_ = -1;
    TemporarySlot *slot_ = nullptr;
    bool kept_ = false;
};

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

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
    if (errno != ENOENT) {
        report_system(error, "cannot find", path);
        return false;
    }
    *target = path;
    *exists = false;
    return true;
}

std::string folder_of(const std::string &target)
{
    size_t slash = target.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
}

// Creates the new file beside target. False after a report.
bool create_beside(const std::string &target, Temporary *temp, Error *error)
{
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string prefix = folder + "." + base + ".velk-" + std::to_string(getpid()) + "-";
    for (int attempt = 0; attempt < ATOMIC_FILE_ATTEMPTS; attempt++) {
        if (temp->create(prefix + std::to_string(attempt)) >= 0) return true;
        if (errno != EEXIST) break;
    }
    report_system(error, "cannot create a file in", folder.empty() ? "." : folder);
    return false;
}

constexpr const char *ACL_ACCESS = "system.posix_acl_access";

// The names of the extended attributes of the file at path (ACLs among
// them); none where the file system has none. False with errno set.
bool list_attributes(const char *path, std::vector<std::string> *names)
{
    ssize_t size = llistxattr(path, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    std::vector<char> list(static_cast<size_t>(size) + 1);
    size = llistxattr(path, list.data(), list.size() - 1);
    if (size < 0) return false;
    for (ssize_t i = 0; i < size; i += static_cast<ssize_t>(strlen(list.data() + i)) + 1)
        names->emplace_back(list.data() + i);
    return true;
}

// Gives the new file every extended attribute of the old one, its ACL
// included, and no ACL the old file lacks (a folder's default ACL is given
// to every new file in it). False after a report.
bool copy_attributes(const std::string &target, const Temporary &temp, Error *error)
{
    std::vector<std::string> names;
    if (!list_attributes(target.c_str(), &names)) {
        report_system(error, "cannot list the extended attributes of", target);
        return false;
    }
    bool has_acl = false;
    std::vector<char> value;
    for (const std::string &name : names) {
        has_acl = has_acl || name == ACL_ACCESS;
        ssize_t size = lgetxattr(target.c_str(), name.c_str(), nullptr, 0);
        if (size >= 0) {
            value.resize(static_cast<size_t>(size) + 1);
            size = lgetxattr(target.c_str(), name.c_str(), value.data(), value.size() - 1);
        }
        if (size < 0 ||
            fsetxattr(temp.fd(), name.c_str(), value.data(), static_cast<size_t>(size), 0) != 0) {
            Error_Report(error, true, "cannot copy the extended attribute '%s' of '%s' (%s)",
                         name.c_str(), target.c_str(), strerror(errno));
            return false;
        }
    }
    if (!has_acl && fremovexattr(temp.fd(), ACL_ACCESS) != 0 && errno != ENODATA &&
        errno != ENOTSUP) {
        report_system(error, "cannot drop the inherited ACL of", temp.path());
        return false;
    }
    return true;
}

// Makes the new file owned, permitted and attributed as the old one: the
// owner first, since a change of owner clears the set-user-ID bit, the ACL
// last, since setting the mode rewrites the ACL's mask. False after a report.
bool copy_metadata(const std::string &target, const struct stat &old, const Temporary &temp,
                   Error *error)
{
    struct stat now;
    if (fstat(temp.fd(), &now) != 0) {
        report_system(error, "cannot write", temp.path());
        return false;
    }
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        fchown(temp.fd(), old.st_uid, old.st_gid) != 0) {
        report_system(error, "cannot keep the owner and group of", target);
        return false;
    }
    if (fchmod(temp.fd(), old.st_mode & 07777) != 0) {
        report_system(error, "cannot keep the permissions of", target);
        return false;
    }
    return copy_attributes(target, temp, error);
}

bool same_identity(const struct stat &st, const FileIdentity &id)
{
    return st.st_dev == id.device && st.st_ino == id.inode && st.st_size == id.size &&
           st.st_mtim.tv_sec == id.modified.tv_sec && st.st_mtim.tv_nsec == id.modified.tv_nsec;
}

// Makes the folder's entry for the renamed file durable. A folder that
// cannot be synced (some file systems refuse) leaves the rename done, so
// that is not a failure.
void sync_folder(const std::string &target)
{
    int fd = open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    if (fsync(fd) != 0) {
        // See above: the rename has happened either way.
    }
    close(fd);
}

// Writes text straight into the existing file at path (not a regular file).
bool write_in_place(const char *path, const std::string &text, Error *error)
{
    int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        report_system(error, "cannot open", path);
        return false;
    }
    bool ok = write_all(fd, text);
    if (!ok) report_system(error, "cannot write", path);
    if (close(fd) != 0 && ok) {
        report_system(error, "cannot write", path);
        ok = false;
    }
    return ok;
}

}  // namespace

bool File_Identify(const char *path, bool follow, std::string *target, FileIdentity *identity)
{
    struct stat st;
    if (lstat(path, &st) != 0) return false;
    *target = path;
    if (follow && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path, resolved) == nullptr || lstat(resolved, &st) != 0) return false;
        *target = resolved;
    }
    *identity = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_nlink};
    return true;
}

bool File_IsTemporaryName(const char *name)
{
    // ".", a name of at least one byte, ".velk-", digits, "-", digits.
    size_t len = strlen(name);
    size_t i = len;
    auto digits_before = [&] {
        size_t end = i;
        while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') i--;
        return i < end;
    };
    if (!digits_before() || i == 0 || name[--i] != '-' || !digits_before()) return false;
    constexpr std::string_view MARK = ".velk-";
    if (i < MARK.size() + 2 || std::string_view(name + i - MARK.size(), MARK.size()) != MARK)
        return false;
    return name[0] == '.';
}

void File_RemoveTemporariesOnSignals()
{
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    for (int sig : CLEANUP_SIGNALS) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = remove_temporaries;
        sigemptyset(&action.sa_mask);
        for (int other : CLEANUP_SIGNALS) sigaddset(&action.sa_mask, other);
        sigaction(sig, &action, nullptr);
    }
}

bool File_WriteAtomically(const char *path, const std::string &text, const FileIdentity *expected,
                          Error *error)
{
    std::string target = path;
    bool exists = false;
    struct stat old;
    if (expected == nullptr) {
        if (!find_target(path, &target, &exists, &old, error)) return false;
    } else if (lstat(path, &old) != 0 || !S_ISREG(old.st_mode) || !same_identity(old, *expected)) {
        Error_Report(error, false, "changed during the run");
        return false;
    } else {
        exists = true;
    }
    Temporary temp;
    if (!create_beside(target, &temp, error)) return false;

    if (!write_all(temp.fd(), text)) {
        report_system(error, "cannot write", temp.path());
        return false;
    }
    if (exists && !copy_metadata(target, old, temp, error)) return false;
    if (fsync(temp.fd()) != 0 || !temp.close_now()) {
        report_system(error, "cannot write", temp.path());
        return false;
    }
    // The last look before the rename: lstat, so that a case replaced by a
    // symbolic link (to a file outside the suite, say) is not written
    // through, nor replaced.
    struct stat now;
    if (expected != nullptr && (lstat(target.c_str(), &now) != 0 || !S_ISREG(now.st_mode) ||
                                !same_identity(now, *expected))) {
        Error_Report(error, false, "changed during the run");
        return false;
    }
    if (rename(temp.path(), target.c_str()) != 0) {
        report_system(error, "cannot replace", target);
        return false;
    }
    temp.keep();
    sync_folder(target);
    return true;
}

bool File_WriteReport(const char *path, const std::string &text, Error *error)
{
    struct stat st;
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
        report_system(error, "cannot open", path);
        return false;
    }
    std::string target;
    bool exists = false;
    if (!find_target(path, &target, &exists, &st, error)) return false;
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        report_system(error, "cannot replace", target);
        return false;
    }
    Temporary temp;
    return create_beside(target, &temp, error);
}

}  // namespace velk::cli
