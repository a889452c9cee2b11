// Loaded into velk with LD_PRELOAD by rename_race_test.py, to make the races
// of a bless certain instead of likely. It acts only on calls that concern
// velk's temporary files (a name with ".velk-" in it), as the environment
// asks:
//   VELK_RACE_PAUSE=STEP[,STEP...]  the first call of the first STEP waits,
//     before it is made, for the test: the shim creates $VELK_RACE_DIR/ready
//     and waits for $VELK_RACE_DIR/go; then the first call of the second
//     STEP after it (ready2 and go2), and so on. The steps: write and fsync
//     of the new file, exchange (renameat2 with RENAME_EXCHANGE), aside (the
//     rename of the case to a temporary name), place (the link or rename of
//     a temporary file to the case), remove (the removal of a temporary
//     name; the first comes after the swap).
//   VELK_RACE_REFUSE=exchange,link,noreplace,carry  answers as a file system
//     without RENAME_EXCHANGE (EINVAL), hard links (EPERM) or
//     RENAME_NOREPLACE (EINVAL) does; carry refuses (EPERM) a chown or
//     chmod of a file held open, named through /proc/thread-self/fd, as
//     the system refuses an owner this user may not give.
//   VELK_RACE_LOG=FILE  appends "STEP PATH" to FILE before each such call
//     (PATH the file the step is about to move, write or sync), and
//   VELK_RACE_JITTER_US=N  then sleeps up to N microseconds, so that a test
//     that reads the log can change the file before the call is made, and
//     concurrent runs interleave at every step.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// The test waits at most this long for velk to reach the pause, and velk
// at most this long for the test's answer.
constexpr int WAIT_MILLISECONDS = 60000;

// The pauses of VELK_RACE_PAUSE made so far.
std::atomic<size_t> pauses{0};
std::atomic<unsigned> jitter_seed{0};

bool is_temporary(const char *path)
{
    return path != nullptr && strstr(path, ".velk-") != nullptr;
}

// The path of the temporary file open as fd, or empty. The calling thread's
// own table is read: velk's workers each have a file table of their own, and
// /proc/self names the main thread's.
std::string temporary_at(int fd)
{
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/thread-self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) return "";
    target[n] = '\0';
    return is_temporary(target) ? target : "";
}

bool listed(const char *variable, const char *word)
{
    const char *value = getenv(variable);
    if (value == nullptr) return false;
    std::string list = std::string(",") + value + ",";
    return list.find(std::string(",") + word + ",") != std::string::npos;
}

template <typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void sleep_microseconds(long us)
{
    timespec ts = {us / 1000000, (us % 1000000) * 1000};
    nanosleep(&ts, nullptr);
}

// The log and the jitter, then the pause if this is the step the test waits
// for.
void reach(const char *step, const char *path)
{
    const char *log = getenv("VELK_RACE_LOG");
    if (log != nullptr) {
        std::string line = std::string(step) + " " + path + "\n";
        int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (real<ssize_t (*)(int, const void *, size_t)>("write")(fd, line.data(),
                                                                      line.size()) < 0) {
                // The log is the test's; a line it misses changes no result.
            }
            close(fd);
        }
    }
    const char *jitter = getenv("VELK_RACE_JITTER_US");
    if (jitter != nullptr) {
        unsigned seed = jitter_seed.fetch_add(1) + static_cast<unsigned>(getpid());
        long most = atol(jitter);
        if (most > 0) sleep_microseconds(static_cast<long>(rand_r(&seed)) % most);
    }
    const char *pause = getenv("VELK_RACE_PAUSE");
    const char *dir = getenv("VELK_RACE_DIR");
    if (pause == nullptr || dir == nullptr) return;
    size_t done = pauses.load();
    std::string list = std::string(pause) + ",";
    size_t start = 0;
    for (size_t i = 0; i < done && start < list.size(); i++) start = list.find(',', start) + 1;
    if (start >= list.size() || list.substr(start, list.find(',', start) - start) != step ||
        !pauses.compare_exchange_strong(done, done + 1))
        return;
    std::string number = done == 0 ? "" : std::to_string(done + 1);
    int saved = errno;
    std::string ready = std::string(dir) + "/ready" + number;
    std::string go = std::string(dir) + "/go" + number;
    int fd = open(ready.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    for (int waited = 0; waited < WAIT_MILLISECONDS && access(go.c_str(), F_OK) != 0; waited++)
        sleep_microseconds(1000);
    errno = saved;
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void *buf, size_t count)
{
    static auto next = real<ssize_t (*)(int, const void *, size_t)>("write");
    if (fd > STDERR_FILENO) {
        std::string path = temporary_at(fd);
        if (!path.empty()) reach("write", path.c_str());
    }
    return next(fd, buf, count);
}

int fsync(int fd)
{
    static auto next = real<int (*)(int)>("fsync");
    std::string path = temporary_at(fd);
    if (!path.empty()) reach("fsync", path.c_str());
    return next(fd);
}

int renameat2(int olddirfd, const char *oldpath, int newdirfd, const char *newpath,
              unsigned int flags)
{
    static auto next = real<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    if ((flags & RENAME_EXCHANGE) != 0) {
        reach("exchange", newpath);
        if (listed("VELK_RACE_REFUSE", "exchange")) {
            errno = EINVAL;
            return -1;
        }
    } else if ((flags & RENAME_NOREPLACE) != 0 && is_temporary(oldpath)) {
        reach("place", newpath);
        if (listed("VELK_RACE_REFUSE", "noreplace")) {
            errno = EINVAL;
            return -1;
        }
    }
    return next(olddirfd, oldpath, newdirfd, newpath, flags);
}

int rename(const char *oldpath, const char *newpath)
{
    static auto next = real<int (*)(const char *, const char *)>("rename");
    if (is_temporary(newpath) && !is_temporary(oldpath)) reach("aside", oldpath);
    if (is_temporary(oldpath) && !is_temporary(newpath)) reach("place", newpath);
    return next(oldpath, newpath);
}

int linkat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, int flags)
{
    static auto next = real<int (*)(int, const char *, int, const char *, int)>("linkat");
    if (is_temporary(oldpath)) {
        reach("place", newpath);
        if (listed("VELK_RACE_REFUSE", "link")) {
            errno = EPERM;
            return -1;
        }
    }
    return next(olddirfd, oldpath, newdirfd, newpath, flags);
}

static bool refused_carry(const char *path)
{
    return strncmp(path, "/proc/thread-self/fd/", 21) == 0 && listed("VELK_RACE_REFUSE", "carry");
}

int chown(const char *path, uid_t owner, gid_t group)
{
    static auto next = real<int (*)(const char *, uid_t, gid_t)>("chown");
    if (refused_carry(path)) {
        errno = EPERM;
        return -1;
    }
    return next(path, owner, group);
}

int chmod(const char *path, mode_t mode)
{
    static auto next = real<int (*)(const char *, mode_t)>("chmod");
    if (refused_carry(path)) {
        errno = EPERM;
        return -1;
    }
    return next(path, mode);
}

int unlink(const char *path)
{
    static auto next = real<int (*)(const char *)>("unlink");
    if (is_temporary(path)) reach("remove", path);
    return next(path);
}

}  // extern "C"
