#include "cli/write/lastlook.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "velk/utils/error.h"

namespace velk::cli {

namespace {

// Old files held at once by one thread, a descriptor each: a sixteenth of
// what a process may hold, within these bounds. When all are taken, the
// thread waits for the oldest one's look, so that a thread swaps at most
// this many cases in LAST_LOOK_MILLISECONDS.
constexpr size_t LAST_LOOKS_FEWEST = 4;
constexpr size_t LAST_LOOKS_MOST = 64;
constexpr size_t DESCRIPTOR_SHARE = 16;

size_t held_at_most()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return LAST_LOOKS_MOST;
    return std::clamp(static_cast<size_t>(limit.rlim_cur) / DESCRIPTOR_SHARE, LAST_LOOKS_FEWEST,
                      LAST_LOOKS_MOST);
}

using Clock = std::chrono::steady_clock;

// What no thread could carry, until LastLook_Finish gives it.
std::mutex unkept_mutex;
std::vector<std::string> unkept;

// Called from a thread's end too, where nothing may throw: without memory
// for the message, the change goes unsaid.
void keep_unkept(const char *message) noexcept
{
    std::lock_guard<std::mutex> lock(unkept_mutex);
    try {
        unkept.emplace_back(message);
    } catch (const std::bad_alloc &) {
    }
}

struct Waiting {
    int old;
    FileMetadata old_was;
    dev_t device;  // the file in its place
    ino_t inode;
    FileMetadata target_was;
    std::string path;
    Clock::time_point due;
};

void look(const Waiting &w)
{
    std::this_thread::sleep_until(w.due);
    FileMetadata now;
    if (Metadata_ReadHeld(w.old, &now) && !Metadata_Same(now, w.old_was)) {
        // A file no longer in the case's place was replaced or moved by
        // another program: what changed the old file is not the case's now.
        int fresh = open(w.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fresh >= 0 && fstat(fresh, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == w.device &&
            st.st_ino == w.inode) {
            // A change that cannot be carried (another owner, refused to
            // this user) is one velk could not have given at the swap
            // either; it is lost with the old file, and said so.
            Error error;
            Error_Init(&error);
            if (!Metadata_Carry(fresh, w.old_was, now, w.target_was, w.path.c_str(), &error))
                keep_unkept(error.message);
            Error_Free(&error);
        }
        if (fresh >= 0) close(fresh);
    }
    close(w.old);
}

// The old files of one thread waiting for their last look, oldest first;
// the rest are looked at when the thread ends.
class LastLooks {
   public:
    LastLooks() : most_(held_at_most()) {}
    LastLooks(const LastLooks &) = delete;
    LastLooks &operator=(const LastLooks &) = delete;
    ~LastLooks() { finish(); }

    void add(Waiting w)
    {
        while (!waiting_.empty() &&
               (waiting_.size() >= most_ || waiting_.front().due <= Clock::now()))
            next();
        waiting_.push_back(std::move(w));
    }

    void finish()
    {
        while (!waiting_.empty()) next();
    }

   private:
    void next()
    {
        // Nothing may throw at a thread's end: without memory to read the
        // old file, it is let go unseen.
        try {
            look(waiting_.front());
        } catch (const std::bad_alloc &) {
            close(waiting_.front().old);
        }
        waiting_.pop_front();
    }

    size_t most_;
    std::deque<Waiting> waiting_;
};

// One list per thread: each worker has a descriptor table of its own, and
// the list ends with its thread.
thread_local LastLooks last_looks;

}  // namespace

void LastLook_Defer(int old, const FileMetadata &old_was, const struct stat &target,
                    const FileMetadata &target_was, const std::string &path)
{
    Clock::time_point due = Clock::now() + std::chrono::milliseconds(LAST_LOOK_MILLISECONDS);
    last_looks.add({old, old_was, target.st_dev, target.st_ino, target_was, path, due});
}

std::vector<std::string> LastLook_Finish()
{
    last_looks.finish();
    std::vector<std::string> taken;
    std::lock_guard<std::mutex> lock(unkept_mutex);
    taken.swap(unkept);
    return taken;
}

}  // namespace velk::cli
