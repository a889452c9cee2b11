#pragma once
// Test support for the hardening tests: a capture of both standard streams
// for in-process runs, and a launcher with a watchdog, an environment of its
// own and an optional command prefix (such as setpriv) for runs of the built
// velk-test that might hang or must run as another user. Folders, listing
// order and the runner's lines come from runner_harness.h.
#include <fcntl.h>
#include <signal.h>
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

// Runs velk-test on args behind options.prefix, with standard output and
// standard error on separate pipes (or one, with merge). A child still
// running after the timeout is killed and reported as timed out.
inline GuardedRun RunVelkTestGuarded(const std::vector<std::string> &args,
                                     const GuardedOptions &options, bool merge = false)
{
    Launch launch;
    launch.argv = options.prefix;
    launch.argv.push_back(VELK_TEST_BINARY);
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.env = options.env;
    launch.search_path = true;
    PipedRun run = RunPiped(launch, merge, std::chrono::milliseconds(options.timeout_ms));
    return GuardedRun{run.result, run.timed_out};
}

}  // namespace velk_test
