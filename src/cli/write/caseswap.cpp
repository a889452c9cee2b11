#include "cli/write/caseswap.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cli/write/filemeta.h"
#include "cli/write/lastlook.h"
#include "cli/write/steps.h"

namespace velk::cli {

namespace {

// How long a folder locked by another program (another bless in it, most
// likely, which holds it for microseconds) is waited for before the case is
// left alone.
constexpr long LOCK_WAIT_MICROSECONDS = 10000000;
constexpr long LOCK_FIRST_WAIT_MICROSECONDS = 50;
constexpr long LOCK_LONGEST_WAIT_MICROSECONDS = 1000;

// Swaps of this process, one at a time: its threads take turns without
// waiting on the folder's lock, which is for other processes.
std::mutex swap_turn;

// The folder of a case, locked (flock) while its case is compared and
// swapped: every bless locks it so, so that two blesses never swap files in
// one folder at once, and the second to come finds the case changed. Where
// the folder cannot be opened or locked (NFS locks only what may be
// written), the swap goes on without.
class FolderLock {
   public:
    FolderLock() : turn_(swap_turn) {}
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    ~FolderLock()
    {
        if (fd_ >= 0) close(fd_);
    }

    // False when another program kept the folder locked.
    bool take(const std::string &path)
    {
        fd_ = open(File_FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) return true;
        long wait = LOCK_FIRST_WAIT_MICROSECONDS;
        for (long waited = 0; flock(fd_, LOCK_EX | LOCK_NB) != 0; waited += wait) {
            if (errno != EWOULDBLOCK && errno != EINTR) return true;
            if (waited >= LOCK_WAIT_MICROSECONDS) return false;
            usleep(static_cast<useconds_t>(wait));
            wait = std::min(2 * wait, LOCK_LONGEST_WAIT_MICROSECONDS);
        }
        return true;
    }

   private:
    std::lock_guard<std::mutex> turn_;
    int fd_ = -1;
};

// A file held open from the name it has: while held, its inode cannot be
// freed and given to a file made meanwhile, so a file of the same device and
// inode is this one.
class Pinned {
   public:
    Pinned() = default;
    Pinned(const Pinned &) = delete;
    Pinned &operator=(const Pinned &) = delete;
    ~Pinned()
    {
        if (fd_ >= 0) close(fd_);
    }

    // Holds the file path names, not following a symbolic link: opened
    // with O_PATH (nothing is opened: any kind of file can be held), or
    // O_RDONLY to change its metadata. False with errno set when there is
    // none.
    bool pin(const char *path, int mode = O_PATH)
    {
        fd_ = open(path, mode | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        return fd_ >= 0 && fstat(fd_, &st_) == 0;
    }

    int fd() const { return fd_; }
    const struct stat &st() const { return st_; }
    // Hands the descriptor over: it is no longer closed here.
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    bool is(const struct stat &other) const
    {
        return other.st_dev == st_.st_dev && other.st_ino == st_.st_ino;
    }

   private:
    int fd_ = -1;
    struct stat st_ = {};
};

bool same_time(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether st describes the regular file that was read, unchanged since: the
// change time moves on with every change of contents or metadata.
bool is_as_read(const struct stat &st, const FileIdentity &id)
{
    return S_ISREG(st.st_mode) && st.st_dev == id.device && st.st_ino == id.inode &&
           st.st_size == id.size && same_time(st.st_mtim, id.modified) &&
           same_time(st.st_ctim, id.changed);
}

// Whether name holds the pinned file.
bool holds(const char *name, const Pinned &file)
{
    struct stat st;
    return lstat(name, &st) == 0 && file.is(st);
}

// What was swapped back into the case's place, and what it had then: the
// new file, swapped out, is looked at once more (lastlook.h).
struct SwappedBack {
    bool due = false;
    struct stat st = {};
    FileMetadata meta;
};

// The files of one replacement.
struct Swap {
    const char *path;      // the case
    TemporaryFile *fresh;  // the new text, under its temporary name
    const Pinned *fresh_file;
    // The case when its metadata were read and given to the new file. Moving
    // it moves its change time on (ext4, tmpfs), so that what came out of the
    // case's place is judged by everything else a change would move.
    const Pinned *original;
    const FileMetadata *kept;
    SwappedBack *back;
};

// Whether name holds the case's file, as it was when its metadata were given
// to the new file.
bool holds_original(const char *name, const Swap &swap)
{
    struct stat st;
    FileMetadata now;
    const struct stat &was = swap.original->st();
    return lstat(name, &st) == 0 && swap.original->is(st) && st.st_size == was.st_size &&
           same_time(st.st_mtim, was.st_mtim) && Metadata_Read(name, st, &now, nullptr) &&
           Metadata_Same(now, *swap.kept);
}

bool changed(Error *error)
{
    Error_Report(error, false, "changed during the run");
    return false;
}

// A file that came out of the case's place and could not go back (cause:
// why not) is left under name.
bool kept_as(const char *name, int cause, Error *error)
{
    Error_Report(error, false,
                 "changed during the run; a file that was in its place is kept as '%s' (%s)", name,
                 strerror(cause));
    return false;
}

// Whether a renameat2 flag, or a hard link, was refused because the file
// system (or the kernel) does not have it.
bool refused(int err)
{
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

bool link_refused(int err)
{
    return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK;
}

// Gives the file at from the name to, unless a file has that name: 0,
// EEXIST, or the errno of a failure (from then keeps its file). A hard link,
// or else a rename that replaces nothing; where the file system has neither,
// a rename after a last look, which replaces a file that appears between the
// two.
int place(const char *from, const char *to)
{
    if (linkat(AT_FDCWD, from, AT_FDCWD, to, 0) == 0) {
        unlink(from);
        return 0;
    }
    if (errno == EEXIST || !link_refused(errno)) return errno;
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno == EEXIST || !refused(errno)) return errno;
    struct stat st;
    if (lstat(to, &st) == 0) return EEXIST;
    return rename(from, to) == 0 ? 0 : errno;
}

enum class Outcome { REPLACED, NOT_REPLACED, CANNOT_EXCHANGE };

// After an exchange: puts what came out of the case's place (now under the
// temporary name) back, and takes the new file out again.
void swap_back(const Swap &swap, Error *error)
{
    const char *temp = swap.fresh->path();
    // While the new file was in the case's place, a chmod, chown or setxattr
    // could look it up: it may yet reach the new file once swapped out.
    SwappedBack found;
    found.due = lstat(temp, &found.st) == 0 && S_ISREG(found.st.st_mode) &&
                Metadata_Read(temp, found.st, &found.meta, nullptr);
    if (renameat2(AT_FDCWD, temp, AT_FDCWD, swap.path, RENAME_EXCHANGE) != 0) {
        swap.fresh->keep();
        kept_as(temp, errno, error);
    } else if (!holds(temp, *swap.fresh_file)) {
        // A file took the new file's place while it was there, and came back
        // here: it replaced what was found, as it would have without velk,
        // so it takes the case's place again and what was found goes.
        swap.fresh->keep();
        if (renameat2(AT_FDCWD, temp, AT_FDCWD, swap.path, RENAME_EXCHANGE) != 0) {
            kept_as(temp, errno, error);
            return;
        }
        unlink(temp);
        changed(error);
    } else {
        *swap.back = std::move(found);
        changed(error);
    }
}

// Exchanges the new file with the case in one step; what comes out is
// exactly what was in the case's place at that moment, and goes back when
// it is not the original as it was.
Outcome exchange(const Swap &swap, Error *error)
{
    const char *temp = swap.fresh->path();
    if (renameat2(AT_FDCWD, temp, AT_FDCWD, swap.path, RENAME_EXCHANGE) != 0) {
        if (refused(errno)) return Outcome::CANNOT_EXCHANGE;
        if (errno == ENOENT)
            changed(error);
        else
            File_ReportSystem(error, "cannot replace", swap.path);
        return Outcome::NOT_REPLACED;
    }
    // The original stays under the temporary name until it is judged again.
    if (holds_original(temp, swap)) return Outcome::REPLACED;
    swap_back(swap, error);
    return Outcome::NOT_REPLACED;
}

// For a file system that cannot exchange two names: the case is renamed
// aside and judged there; the new file, or the case again when it is not the
// original, is then linked into the empty name, which fails when a file
// appeared there meanwhile (that file stays; it replaced the case). A reader
// finds no file for that moment.
Outcome set_aside(const Swap &swap, Error *error)
{
    TemporaryFile aside;
    if (!aside.create_beside(swap.path, error)) return Outcome::NOT_REPLACED;
    if (!aside.close_now()) {
        File_ReportSystem(error, "cannot write", aside.path());
        return Outcome::NOT_REPLACED;
    }
    aside.hold();
    if (rename(swap.path, aside.path()) != 0) {
        // Gone, or a folder now.
        if (errno == ENOENT || errno == EISDIR || errno == ENOTDIR)
            changed(error);
        else
            File_ReportSystem(error, "cannot replace", swap.path);
        aside.unhold();
        return Outcome::NOT_REPLACED;
    }
    if (holds_original(aside.path(), swap)) {
        int placed = place(swap.fresh->path(), swap.path);
        if (placed == 0 || placed == EEXIST) {
            if (placed == 0) swap.fresh->keep();
            unlink(aside.path());
            aside.keep();
            if (placed == 0) return Outcome::REPLACED;
            changed(error);
            return Outcome::NOT_REPLACED;
        }
        // The new file cannot take the name: the original goes back.
        int back = place(aside.path(), swap.path);
        aside.keep();
        errno = placed;
        if (back == 0)
            File_ReportSystem(error, "cannot replace", swap.path);
        else
            kept_as(aside.path(), back, error);
        return Outcome::NOT_REPLACED;
    }
    int back = place(aside.path(), swap.path);
    if (back == EEXIST) {
        // A file took the empty name meanwhile: it replaced what was found
        // there, as it would have without velk, and stays.
        unlink(aside.path());
        back = 0;
    }
    aside.keep();
    if (back == 0)
        changed(error);
    else
        kept_as(aside.path(), back, error);
    return Outcome::NOT_REPLACED;
}

}  // namespace

// Puts the new file in the case's place if the case is still the file read
// as expected; what the new file keeps of it is read now, as late as it can
// be, compared again once the case is out of its place, and looked at once
// more a moment later (lastlook.h).
bool CaseSwap_Replace(const char *path, const std::string &text, const FileIdentity &expected,
                      Error *error)
{
    // The contents are durable before anything is compared; the metadata
    // given afterwards reach the disk with the swap (the file systems
    // journal them in order) and the folder's sync.
    TemporaryFile temp;
    if (!File_WriteBeside(path, text, &temp, error) || !File_Finish(&temp, error)) return false;
    Pinned original;
    if (!original.pin(path) || !is_as_read(original.st(), expected)) return changed(error);
    FileMetadata kept;
    if (!Metadata_Read(path, original.st(), &kept, nullptr)) {
        if (!holds(path, original)) return changed(error);
        if (!Metadata_Read(path, original.st(), &kept, error)) return false;
    }
    Pinned fresh;
    if (!fresh.pin(temp.path(), O_RDONLY)) {
        File_ReportSystem(error, "cannot write", temp.path());
        return false;
    }
    if (!Metadata_Give(fresh.fd(), kept, path, temp.path(), error)) return false;
    // What the new file has now: the system may add to what it was given
    // (a security label, say).
    FileMetadata given = kept;
    if (!Metadata_ReadHeld(fresh.fd(), &given)) given = kept;
    // Whatever another bless swapped meanwhile, what comes out of the case's
    // place is judged against the file pinned here; the lock only keeps two
    // blesses from swapping one name back and forth at once.
    SwappedBack back;
    Swap swap = {path, &temp, &fresh, &original, &kept, &back};
    Outcome outcome = Outcome::NOT_REPLACED;
    {
        FolderLock lock;
        if (!lock.take(path)) {
            Error_Report(error, false, "locked by another program");
            return false;
        }
        SwapInProgress in_progress;
        if (!in_progress.allowed()) {
            errno = EINTR;
            File_ReportSystem(error, "cannot replace", path);
            return false;
        }
        temp.hold();
        outcome = exchange(swap, error);
        if (outcome == Outcome::CANNOT_EXCHANGE) outcome = set_aside(swap, error);
        // Replaced, the temporary name holds the original, which a signal
        // may remove from now on.
        temp.unhold();
    }
    if (back.due) LastLook_Defer(fresh.release(), given, back.st, back.meta, path);
    if (outcome != Outcome::REPLACED) return false;
    // Exchanged, the original's name goes now (set aside, it has gone). It
    // stays held, so that a change that reaches it yet is carried over.
    if (!temp.kept()) temp.remove();
    File_SyncFolder(path);
    LastLook_Defer(original.release(), kept, fresh.st(), given, path);
    return true;
}

}  // namespace velk::cli
