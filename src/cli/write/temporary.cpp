#include "cli/write/temporary.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "cli/model/chars.h"

namespace velk::cli {

// A slot holds the path of one temporary file that may exist. The signal
// handler reads the slots without a lock, so a slot's path is written only
// while the slot is claimed and published with a release store. A LIVE
// slot's file is removed by a signal; a CLAIMED one's is not.
enum SlotState : int { SLOT_FREE, SLOT_CLAIMED, SLOT_LIVE };

struct TemporarySlot {
    std::atomic<int> state{SLOT_FREE};
    char path[PATH_MAX] = {};
};

namespace {

// Initialized at compile time, so the slots stay untouched zero pages until
// a bless claims one: set at start-up, the state of each would bring in a
// page of its own, 4 MB for every run of velk.
constinit TemporarySlot temporary_slots[TEMPORARY_SLOTS];

// Set once a fatal signal arrived: no new temporary file is made, and no
// swap started, after it.
std::atomic<bool> dying{false};
// Threads making a temporary file or swapping files. The handler waits for
// them, so that no file is made after it has removed the others, and no
// file is removed while it is half-way through a swap.
std::atomic<int> busy{0};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets the flag");

// The signals that end velk. SIGPIPE and SIGXFSZ are ignored instead (see
// File_RemoveTemporariesOnSignals): a write to a pipe without a reader or past
// the file-size limit then fails, and the failure is reported and cleaned up
// like any other.
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Spins of the handler waiting for a file being made or swapped; a thread
// takes a few microseconds for either, and the bound keeps a stopped thread
// from hanging the exit (a swap's files are held, so they stay either way).
constexpr long HANDLER_WAIT_SPINS = 100000000;

// The longest UTF-8 character: a name is cut short at most this many bytes
// before its limit, to keep a character whole.
constexpr size_t UTF8_MAX_BYTES = 4;

extern "C" void remove_temporaries(int sig)
{
    dying.store(true);
    for (long spin = 0; spin < HANDLER_WAIT_SPINS && busy.load() != 0; spin++) {
    }
    for (TemporarySlot &slot : temporary_slots)
        if (slot.state.load(std::memory_order_acquire) == SLOT_LIVE) unlink(slot.path);
    // Ended by the signal itself, so the exit status still names it.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Blocks the cleanup signals on this thread into *saved: a handler then runs
// on another thread, which waits for this one, or after they are unblocked.
void hold_signals(sigset_t *saved)
{
    sigset_t held;
    sigemptyset(&held);
    for (int sig : CLEANUP_SIGNALS) sigaddset(&held, sig);
    pthread_sigmask(SIG_BLOCK, &held, saved);
}

TemporarySlot *claim_slot()
{
    for (TemporarySlot &slot : temporary_slots) {
        int expected = SLOT_FREE;
        if (slot.state.compare_exchange_strong(expected, SLOT_CLAIMED)) return &slot;
    }
    return nullptr;
}

bool is_continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string Temporary_Name(const std::string &name, long pid, int attempt, size_t name_max)
{
    std::string suffix = ".velk-" + std::to_string(pid) + "-" + std::to_string(attempt);
    // The leading dot, at least one byte of the name, the suffix.
    if (name_max < suffix.size() + 2) return "";
    size_t keep = std::min(name.size(), name_max - suffix.size() - 1);
    if (keep < name.size())
        for (size_t back = 1; back < UTF8_MAX_BYTES && keep > 1 && is_continuation(name[keep]);
             back++)
            keep--;
    return "." + name.substr(0, keep) + suffix;
}

bool File_IsTemporaryName(const char *name)
{
    // ".", a name of at least one byte, ".velk-", digits, "-", digits.
    size_t len = strlen(name);
    size_t i = len;
    auto digits_before = [&] {
        size_t end = i;
        while (i > 0 && Char_IsDigit(name[i - 1])) i--;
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

// ---------------------------------------------------------------------------
// TemporaryFile
// ---------------------------------------------------------------------------

TemporaryFile::~TemporaryFile()
{
    if (fd_ >= 0) close(fd_);
    if (slot_ == nullptr) return;
    if (!kept_) unlink(slot_->path);
    slot_->state.store(SLOT_FREE, std::memory_order_release);
}

const char *TemporaryFile::path() const
{
    return slot_->path;
}

bool TemporaryFile::create(const std::string &path)
{
    sigset_t saved;
    hold_signals(&saved);
    busy++;
    if (dying.load()) {
        errno = EINTR;
    } else if (path.size() >= sizeof slot_->path) {
        errno = ENAMETOOLONG;
    } else if ((slot_ = claim_slot()) == nullptr) {
        errno = EMFILE;
    } else {
        memcpy(slot_->path, path.c_str(), path.size() + 1);
        slot_->state.store(SLOT_LIVE, std::memory_order_release);
        // 0666 lets the umask decide a new file's permissions, as for any file.
        fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            // The slot goes back without its path's file (not ours).
            slot_->state.store(SLOT_FREE, std::memory_order_release);
            slot_ = nullptr;
        }
    }
    busy--;
    int saved_errno = errno;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = saved_errno;
    return fd_ >= 0;
}

bool TemporaryFile::create_beside(const std::string &target, Error *error)
{
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    long name_max = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = NAME_MAX;
    for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; attempt++) {
        std::string name = Temporary_Name(base, getpid(), attempt, static_cast<size_t>(name_max));
        if (name.empty()) {
            errno = ENAMETOOLONG;
            break;
        }
        if (create(folder + name)) return true;
        if (errno != EEXIST) break;
    }
    Error_Report(error, true, "cannot create a file in '%s' (%s)",
                 folder.empty() ? "." : folder.c_str(), strerror(errno));
    return false;
}

bool TemporaryFile::close_now()
{
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
}

void TemporaryFile::remove()
{
    if (!kept_) unlink(slot_->path);
    keep();
}

void TemporaryFile::keep()
{
    kept_ = true;
    if (slot_ != nullptr) hold();
}

void TemporaryFile::hold()
{
    slot_->state.store(SLOT_CLAIMED, std::memory_order_release);
}

void TemporaryFile::unhold()
{
    if (!kept_) slot_->state.store(SLOT_LIVE, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// SwapInProgress
// ---------------------------------------------------------------------------

SwapInProgress::SwapInProgress()
{
    hold_signals(&saved_);
    busy++;
    allowed_ = !dying.load();
}

SwapInProgress::~SwapInProgress()
{
    busy--;
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace velk::cli
