#pragma once
// Test support for the hardening tests: a capture of both standard streams
// for in-process runs, and a launcher with a watchdog, an environment of its
// own and an optional command prefix (such as setpriv) for runs of the built
// velk-test that might hang or must run as another user. Folders, listing
// order and the runner's lines come from runner_harness.h.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner_harness.h"

namespace velk_test {

// ------------------------------------------------ in-process output capture

// Sends standard output and standard error, from construction until Take(),
// into two temporary files, and hands both texts back.
class OutputCapture {
   public:
    OutputCapture()
    {
        fflush(stdout);
        fflush(stderr);
        for (int i = 0; i < 2; i++) {
            files_[i] = tmpfile();
            saved_[i] = dup(i + 1);
            if (files_[i] == nullptr || saved_[i] < 0 || dup2(fileno(files_[i]), i + 1) < 0)
                throw std::runtime_error("cannot capture the standard streams");
        }
    }
    ~OutputCapture()
    {
        Restore();
        for (FILE *f : files_)
            if (f != nullptr) fclose(f);
    }
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;

    // Ends the capture and returns what went to standard output and error.
    void Take(std::string *out, std::string *err)
    {
        Restore();
        *out = Read(files_[0]);
        *err = Read(files_[1]);
    }

   private:
    void Restore()
    {
        fflush(stdout);
        fflush(stderr);
        for (int i = 0; i < 2; i++) {
            if (saved_[i] < 0) continue;
            dup2(saved_[i], i + 1);
            close(saved_[i]);
            saved_[i] = -1;
        }
    }
    static std::string Read(FILE *f)
    {
        std::string text;
        rewind(f);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        return text;
    }
    FILE *files_[2] = {nullptr, nullptr};
    int saved_[2] = {-1, -1};
};

// ------------------------------------------------- launcher with a watchdog

struct GuardedRun {
    RunResult result;
    bool timed_out = false;  // the watchdog killed the child
};

struct GuardedOptions {
    std::vector<std::string> prefix;  // program and arguments put before velk-test
    std::vector<std::string> env;     // NAME=value entries added or replaced
    int timeout_ms = 20000;           // the watchdog's limit
};

inline long long MonotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Runs velk-test on args behind options.prefix, with standard output and
// standard error on separate pipes (or one, with merge). A child still
// running after the timeout is killed and reported as timed out.
inline GuardedRun RunVelkTestGuarded(const std::vector<std::string> &args,
                                     const GuardedOptions &options, bool merge = false)
{
    std::vector<std::string> argv = options.prefix;
    argv.push_back(VELK_TEST_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    for (std::string &a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    // Our environment, with the entries of options.env in place of any of
    // the same name.
    std::vector<std::string> env_strings;
    for (char **e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string &extra : options.env)
            replaced = replaced ||
                       entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
        if (!replaced) env_strings.push_back(entry);
    }
    env_strings.insert(env_strings.end(), options.env.begin(), options.env.end());
    std::vector<char *> cenv;
    for (std::string &e : env_strings) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    int out_pipe[2], err_pipe[2] = {-1, -1};
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || (!merge && pipe2(err_pipe, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, merge ? out_pipe[1] : err_pipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    if (err_pipe[1] >= 0) close(err_pipe[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);

    GuardedRun run;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&run.result.out, &run.result.err};
    int open_count = merge ? 1 : 2;
    long long deadline = MonotonicMs() + options.timeout_ms;
    char buf[65536];
    while (open_count > 0) {
        long long left = deadline - MonotonicMs();
        if (left <= 0) {
            run.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        int n = poll(fds, 2, static_cast<int>(left));
        if (n < 0 && errno != EINTR) throw std::runtime_error("poll failed");
        for (int i = 0; n > 0 && i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
    for (pollfd &p : fds)
        if (p.fd >= 0) close(p.fd);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    run.result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return run;
}

}  // namespace velk_test
