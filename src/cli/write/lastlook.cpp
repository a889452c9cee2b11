#include "cli/write/lastlook.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <thread>

#include "velk/utils/error.h"

namespace velk::cli {

namespace {

// Old files held at once by one thread: two descriptors each. When all are
// taken, the thread waits for the oldest one's look.
constexpr size_t LAST_LOOKS_HELD = 16;

using Clock = std::chrono::steady_clock;

struct Waiting {
    int old;
    int fresh;
    std::string path;
    FileMetadata given;
    Clock::time_point due;
};

// Whether path names the file held open as fd.
bool names(const std::string &path, int fd)
{
    struct stat named;
    struct stat held;
    return lstat(path.c_str(), &named) == 0 && fstat(fd, &held) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

void look(const Waiting &w)
{
    std::this_thread::sleep_until(w.due);
    FileMetadata now;
    // A new file no longer in the case's place was replaced or moved by
    // another program: what changed the old file is no longer the case's.
    if (Metadata_ReadHeld(w.old, &now) && !Metadata_Same(now, w.given) && names(w.path, w.fresh)) {
        // A change that cannot be carried (another owner, refused to this
        // user) is what velk could not give the new file at the swap either.
        Error error;
        Error_Init(&error);
        Metadata_Carry(w.fresh, w.given, now, w.path.c_str(), &error);
        Error_Free(&error);
    }
    close(w.old);
    close(w.fresh);
}

// The old files of one thread waiting for their last look, oldest first;
// the rest are looked at when the thread ends.
class LastLooks {
   public:
    LastLooks() = default;
    LastLooks(const LastLooks &) = delete;
    LastLooks &operator=(const LastLooks &) = delete;
    ~LastLooks()
    {
        while (!waiting_.empty()) next();
    }

    void add(Waiting w)
    {
        while (!waiting_.empty() &&
               (waiting_.size() >= LAST_LOOKS_HELD || waiting_.front().due <= Clock::now()))
            next();
        waiting_.push_back(std::move(w));
    }

   private:
    void next()
    {
        look(waiting_.front());
        waiting_.pop_front();
    }

    std::deque<Waiting> waiting_;
};

// One list per thread: each worker has a descriptor table of its own, and
// the list ends with its thread.
thread_local LastLooks last_looks;

}  // namespace

void LastLook_Defer(int old, int fresh, const std::string &path, const FileMetadata &given)
{
    Clock::time_point due = Clock::now() + std::chrono::milliseconds(LAST_LOOK_MILLISECONDS);
    last_looks.add({old, fresh, path, given, due});
}

}  // namespace velk::cli
