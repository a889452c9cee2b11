/*
 * Judges batches of candidate texts and stores one answer byte per text, 1 for interesting.
 * LibraryTester works in the process: Test publishes a batch in Shared under its mutex, the
 * workers claim texts by index, and the last answer wakes the caller. CommandTester needs Prepare
 * to make its numbered folders first; Test then writes each text into its own folder, starts a
 * shell for each and polls until they have ended. Run does the same for a single text, but waits
 * for it and returns the exit status.
 */
#include "cli/reduce/testers.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <new>

namespace velk::cli {

// ---------------------------------------------------------------------------
// In the process
// ---------------------------------------------------------------------------

// What the tester's threads share: one batch at a time.
struct LibraryTester::Shared {
    const LibraryTester *tester = nullptr;
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable finished;
    const std::vector<std::string> *texts = nullptr;
    std::vector<char> *answers = nullptr;
    // The next unclaimed text. With three texts and two workers, they claim 0 and 1, whoever
    // finishes first claims 2, and at 3 the others sleep.
    size_t next = 0;
    // Counts stored answers, so it trails next while texts are still being judged; the batch is
    // over when this reaches its size.
    size_t done = 0;
    bool quit = false;
    std::vector<pthread_t> threads;
};

namespace {

void *library_worker(void *arg)
{
    auto *shared = static_cast<LibraryTester::Shared *>(arg);
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
        // Between batches texts is null, so it must be tested before its size is read.
        shared->work.wait(lock, [shared] {
            return shared->quit ||
                   (shared->texts != nullptr && shared->next < shared->texts->size());
        });
        if (shared->quit) return nullptr;
        size_t k = shared->next++;
        const std::string &text = (*shared->texts)[k];
        // Judging runs without the mutex, or the workers would take turns instead of running in
        // parallel.
        lock.unlock();
        char answer = 0;
        try {
            // An exception leaving a thread's start function would end the whole process, so it is
            // caught here and the answer stays 0.
            answer = shared->tester->Judge(text) ? 1 : 0;
        } catch (const std::bad_alloc &) {
            // Out of memory: the text is not kept.
        }
        lock.lock();
        (*shared->answers)[k] = answer;
        if (++shared->done == shared->texts->size()) shared->finished.notify_all();
    }
}

}  // namespace

LibraryTester::LibraryTester(InputKind kind, Outcome reference, KeepMode mode, int jobs)
    : kind_(kind), reference_(std::move(reference)), mode_(mode), jobs_(jobs)
{
    if (jobs <= 1) return;
    shared_ = new Shared;
    shared_->tester = this;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    if (pthread_attr_setstacksize(&attr, REDUCE_STACK_SIZE) == 0) {
        for (int i = 0; i < jobs; i++) {
            pthread_t thread;
            // Fewer threads than jobs still finish a batch, since each worker loops until no text
            // is unclaimed; with none at all, Test judges on the calling thread.
            if (pthread_create(&thread, &attr, library_worker, shared_) != 0) break;
            shared_->threads.push_back(thread);
        }
    }
    pthread_attr_destroy(&attr);
}

LibraryTester::~LibraryTester()
{
    if (shared_ == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // Set under the mutex, so that a worker between checking its condition and falling asleep
        // cannot miss the wake-up.
        shared_->quit = true;
    }
    shared_->work.notify_all();
    // The workers use both Shared and this tester's members, so they must have ended before either
    // goes.
    for (pthread_t thread : shared_->threads) pthread_join(thread, nullptr);
    delete shared_;
}

// Runs on several workers at once, so it must not change the tester. The kind is compared first,
// and a text of the other kind is never run.
bool LibraryTester::Judge(const std::string &text) const
{
    // A result that velk would read as the other kind is no result: run on
    // it again, velk reduce and velk-test would see another failure.
    return Reduce_KindOf(text) == kind_ &&
           Reduce_SameFailure(reference_, Reduce_Judge(kind_, text), mode_);
}

bool LibraryTester::Test(const std::vector<std::string> &texts, std::vector<char> *interesting)
{
    interesting->assign(texts.size(), 0);
    if (shared_ == nullptr || shared_->threads.empty() || texts.size() < 2) {
        for (size_t k = 0; k < texts.size(); k++) (*interesting)[k] = Judge(texts[k]) ? 1 : 0;
        return true;
    }
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->texts = &texts;
    shared_->answers = interesting;
    shared_->next = 0;
    shared_->done = 0;
    shared_->work.notify_all();
    // Waiting releases the mutex, which is what lets the workers start claiming.
    shared_->finished.wait(lock, [this, &texts] { return shared_->done == texts.size(); });
    // The texts belong to the caller; a worker that wakes after the return must find null here,
    // not a dangling pointer.
    shared_->texts = nullptr;
    shared_->answers = nullptr;
    return true;
}

// ---------------------------------------------------------------------------
// By a command
// ---------------------------------------------------------------------------

namespace {

// How long the tester sleeps between looks at its running commands.
constexpr long POLL_NANOSECONDS = 200000;

bool write_all(const std::string &path, const std::string &text)
{
    // Folders are reused from batch to batch, so O_TRUNC is needed to drop the tail of a longer
    // earlier text.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t at = 0;
    while (at < text.size()) {
        ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    // The file is closed even after a short write, and an error that only close reports counts as
    // a failure too.
    return close(fd) == 0 && at == text.size();
}

// Starts "/bin/sh -c 'COMMAND "$1"' sh PATH" in a process group of its
// own, with nothing to read and its output dropped; -1 when it cannot.
pid_t start_command(const std::string &script, const std::string &path)
{
    pid_t pid = fork();
    if (pid != 0) {
        // Parent and child both set the group, so it exists whichever runs first and a later
        // kill(-pid) reaches it.
        if (pid > 0) setpgid(pid, pid);
        return pid;
    }
    setpgid(0, 0);
    // What velk ignores or blocks, the command gets as a program normally does.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    // The path travels as $1 and not inside the script, so the shell does not parse spaces or
    // quotes in it.
    execl("/bin/sh", "sh", "-c", script.c_str(), "sh", path.c_str(), static_cast<char *>(nullptr));
    // _exit skips the exit handlers and buffered output copied from the parent; 127 is not 0, so
    // the text counts as not interesting.
    _exit(127);
}

}  // namespace

CommandTester::CommandTester(std::string command, std::string file_name, int jobs,
                             const volatile sig_atomic_t *stop)
    : command_(std::move(command)), file_name_(std::move(file_name)), jobs_(jobs), stop_(stop)
{
}

CommandTester::~CommandTester()
{
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

bool CommandTester::Prepare(Error *error)
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp") + "/velk-reduce-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real folder name.
    if (mkdtemp(pattern.data()) == nullptr) {
        Error_Report(error, false, "cannot make a folder for the candidates in '%s' (%s)",
                     tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp", strerror(errno));
        return false;
    }
    // Stored before the job folders are made, so the destructor also removes a half-made set.
    folder_ = pattern;
    for (int k = 0; k < jobs_; k++) {
        std::string slot = folder_ + "/" + std::to_string(k + 1);
        if (mkdir(slot.c_str(), 0700) != 0) {
            Error_Report(error, false, "cannot make the folder '%s' (%s)", slot.c_str(),
                         strerror(errno));
            return false;
        }
    }
    return true;
}

// Text k goes to folder k + 1, so a batch may hold at most jobs_ texts. One that cannot be written
// or started keeps the answer 0. False means the batch was interrupted.
bool CommandTester::Test(const std::vector<std::string> &texts, std::vector<char> *interesting)
{
    interesting->assign(texts.size(), 0);
    std::string script = command_ + " \"$1\"";
    std::vector<pid_t> running(texts.size(), -1);
    size_t left = 0;
    for (size_t k = 0; k < texts.size(); k++) {
        std::string path = folder_ + "/" + std::to_string(k + 1) + "/" + file_name_;
        if (!write_all(path, texts[k])) continue;
        running[k] = start_command(script, path);
        if (running[k] > 0) left++;
    }
    bool stopped = false;
    while (left > 0) {
        // On a stop, every group still running is killed once; the waits below may then block, as
        // those commands are ending.
        if (!stopped && stop_ != nullptr && *stop_ != 0) {
            stopped = true;
            for (pid_t pid : running)
                if (pid > 0) kill(-pid, SIGKILL);
        }
        for (size_t k = 0; k < texts.size(); k++) {
            if (running[k] <= 0) continue;
            int status = 0;
            pid_t done = waitpid(running[k], &status, stopped ? 0 : WNOHANG);
            // 0 means still running, and an interrupted wait is retried on the next round; other
            // errors count as ended, with the answer 0.
            if (done == 0 || (done < 0 && errno == EINTR)) continue;
            if (done > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) (*interesting)[k] = 1;
            // The command's own children may still hold its group.
            kill(-running[k], SIGKILL);
            // Once reaped, the pid may be given to another process, so it must not be waited for
            // or signalled again.
            running[k] = -1;
            left--;
        }
        if (left > 0 && !stopped) {
            timespec pause = {0, POLL_NANOSECONDS};
            nanosleep(&pause, nullptr);
        }
    }
    return !stopped;
}

// Uses the first job's folder, which Test uses too, so the two must not overlap.
int CommandTester::Run(const std::string &text)
{
    std::vector<char> answer;
    std::string path = folder_ + "/1/" + file_name_;
    if (!write_all(path, text)) return -1;
    pid_t pid = start_command(command_ + " \"$1\"", path);
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
        if (stop_ != nullptr && *stop_ != 0) kill(-pid, SIGKILL);
    }
    kill(-pid, SIGKILL);
    // Checked before the status, so an interrupted run gives -2 even if the command had exited
    // with 0.
    if (stop_ != nullptr && *stop_ != 0) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace velk::cli
