#pragma once
// Test support for the suite runner: temporary folders, a fixture-suite
// builder, a launcher that runs the built velk-test and captures its output
// byte for byte, a standard-error capture for in-process tests, and the
// runner's output lines spelled out for expected texts.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace velk_test {

// ---------------------------------------------------------------- folders

// A fresh folder under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
   public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velk-runner-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // The path of rel inside this folder.
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

    // Writes content to the file rel (parent folders must exist); returns its path.
    std::string Write(const std::string &rel, const std::string &content) const
    {
        std::string p = *this / rel;
        std::ofstream out(p, std::ios::binary);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + p);
        return p;
    }
    // Makes the folder rel and any missing parents; returns its path.
    std::string Mkdir(const std::string &rel) const
    {
        std::string p = *this / rel;
        std::filesystem::create_directories(p);
        return p;
    }
    std::string Fifo(const std::string &rel) const
    {
        std::string p = *this / rel;
        if (mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        return p;
    }
    std::string Symlink(const std::string &target, const std::string &rel) const
    {
        std::string p = *this / rel;
        std::filesystem::create_symlink(target, p);
        return p;
    }

   private:
    std::string path_;
};

// The entry names of folder dir in the order the listing delivers them,
// "." and ".." included: the order in which the runner visits them.
inline std::vector<std::string> ListingOrder(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) throw std::runtime_error("cannot list " + dir);
    while (const dirent *e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
    return names;
}

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A test-case file from its two sections.
inline std::string TestCaseText(const std::string &source, const std::string &bytecode)
{
    return "#source\n" + source + "\n#bytecode\n" + bytecode + "\n";
}

// ---------------------------------------------------------------- launcher

struct RunResult {
    std::string out;  // standard output; with merged streams, both streams
    std::string err;  // standard error; empty with merged streams
    int status;       // exit status, or 128 + signal number
};

struct RunOptions {
    std::string cwd;            // working directory of the child; empty: ours
    bool merge = false;         // standard output and standard error on one pipe
    int timeout_seconds = 120;  // then the child is killed (status 128 + 9)
};

// Reads both pipes until their writers close them, so that neither can fill
// up and stall the child, and closes them. False when the deadline passes
// first.
inline bool DrainPipes(int out_fd, std::string *out, int err_fd, std::string *err,
                       std::chrono::steady_clock::time_point deadline)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *sinks[2] = {out, err};
    int open_count = err_fd >= 0 ? 2 : 1;
    char buf[65536];
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            for (pollfd &p : fds)
                if (p.fd >= 0) close(p.fd);
            return false;
        }
        int n_ready = poll(fds, 2, static_cast<int>(left.count()));
        if (n_ready < 0 && errno != EINTR) throw std::runtime_error("poll failed");
        for (int i = 0; n_ready > 0 && i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
    return true;
}

// What to start: the one description every launcher of the tests fills.
struct Launch {
    std::string program;            // the file to start; empty: argv[0]
    std::vector<std::string> argv;  // the child's arguments, its own argv[0] included
    std::vector<std::string> env;   // NAME=value entries added to ours or replacing ours
    std::string cwd;                // working directory of the child; empty: ours
    bool search_path = false;       // look argv[0] up on PATH
};

// Starts launch with the file actions, which it destroys, and returns the
// child's id; throws when it cannot start (the test then fails, and the
// caller's descriptors are left to the end of the test program).
inline pid_t Spawn(const Launch &launch, posix_spawn_file_actions_t *actions)
{
    if (!launch.cwd.empty()) posix_spawn_file_actions_addchdir_np(actions, launch.cwd.c_str());
    std::vector<std::string> argv_text = launch.argv;
    std::vector<char *> argv;
    for (std::string &a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Our environment, with the entries of launch.env in place of any of the
    // same name.
    std::vector<std::string> env_text;
    for (char **e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string &extra : launch.env) {
            size_t name_end = extra.find('=') + 1;
            replaced = replaced || entry.compare(0, name_end, extra, 0, name_end) == 0;
        }
        if (!replaced) env_text.push_back(entry);
    }
    env_text.insert(env_text.end(), launch.env.begin(), launch.env.end());
    std::vector<char *> env;
    for (std::string &e : env_text) env.push_back(e.data());
    env.push_back(nullptr);

    const std::string &program = launch.program.empty() ? launch.argv.at(0) : launch.program;
    pid_t pid;
    int rc = launch.search_path
                 ? posix_spawnp(&pid, program.c_str(), actions, nullptr, argv.data(), env.data())
                 : posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program);
    return pid;
}

// Waits for the child pid to end: its exit status, or 128 + signal number.
inline int WaitExitStatus(pid_t pid)
{
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

struct PipedRun {
    RunResult result;
    bool timed_out = false;  // the deadline passed and the child was killed
};

// Runs launch with standard input from /dev/null and standard output and
// standard error on two pipes (one, with merge), read until they close or
// the timeout passes; a child still running then is killed.
inline PipedRun RunPiped(const Launch &launch, bool merge, std::chrono::milliseconds timeout)
{
    int out_pipe[2], err_pipe[2] = {-1, -1};
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || (!merge && pipe2(err_pipe, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, merge ? out_pipe[1] : err_pipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = Spawn(launch, &actions);
    close(out_pipe[1]);
    if (err_pipe[1] >= 0) close(err_pipe[1]);

    PipedRun run;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!DrainPipes(out_pipe[0], &run.result.out, err_pipe[0], &run.result.err, deadline)) {
        run.timed_out = true;
        kill(pid, SIGKILL);
    }
    run.result.status = WaitExitStatus(pid);
    return run;
}

// Runs program with args (args[0] is the program's own argv[0]) and returns
// what it wrote and how it ended.
inline RunResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                            const RunOptions &options = {})
{
    Launch launch;
    launch.program = program;
    launch.argv = args;
    launch.cwd = options.cwd;
    return RunPiped(launch, options.merge, std::chrono::seconds(options.timeout_seconds)).result;
}

// Runs the built velk-test with the given arguments after its argv[0].
inline RunResult RunVelkTest(const std::vector<std::string> &args, const RunOptions &options = {})
{
    std::vector<std::string> argv = {VELK_TEST_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(VELK_TEST_BINARY, argv, options);
}

// ------------------------------------------------- in-process stderr capture

// Sends everything written to standard error, from construction until Take(),
// into a temporary file instead, and hands it back.
class StderrCapture {
   public:
    StderrCapture()
    {
        fflush(stderr);
        file_ = tmpfile();
        saved_ = dup(2);
        if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), 2) < 0)
            throw std::runtime_error("cannot capture standard error");
    }
    ~StderrCapture() { Restore(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    std::string Take()
    {
        Restore();
        std::string text;
        rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
        return text;
    }

   private:
    void Restore()
    {
        if (saved_ < 0) return;
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    FILE *file_ = nullptr;
    int saved_ = -1;
};

// ------------------------------------------------------- the runner's lines

inline std::string PassedLine(const std::string &name)
{
    return " \033[0;34mTest\033[0m :: Passed (" + name + ")\n";
}
inline std::string FailedLine(const std::string &name)
{
    return " \033[0;33mTest\033[0m :: Failed (" + name + ")\n";
}
inline std::string AbortedLine(const std::string &name)
{
    return " \033[0;31mTest\033[0m :: Aborted (" + name + ")\n";
}
inline std::string NotRegularLine(const std::string &name)
{
    return "  \033[0;37mLog\033[0m :: Skipping '" + name + "' (not a regular file).\n";
}
inline std::string TooLongLine(const std::string &name)
{
    return "  \033[0;37mLog\033[0m :: Skipping '" + name + "' (path is too long).\n";
}
inline std::string LogLine(const std::string &text)
{
    return "  \033[0;37mLog\033[0m :: " + text + "\n";
}
// An error line headed by heading ("Error", "Parsing Error", "Internal Error", ...).
inline std::string ErrorLine(const std::string &heading, const std::string &text)
{
    return "\033[0;31m" + heading + "\033[0m :: " + text + "\n";
}

// The blank line and the summary box that close a run.
inline std::string SummaryBox(long total, long passed, long failed, long aborted)
{
    char buf[512];
    snprintf(buf, sizeof buf,
             "\n@-----SUMMARY-----@\n| Total   : %-3ld   |\n| Passed  : %-3ld   |\n"
             "| Failed  : %-3ld   |\n| Aborted : %-3ld   |\n@-----------------@\n",
             total, passed, failed, aborted);
    return buf;
}

// Removes the colour sequences (ESC '[' ... 'm') from text.
inline std::string StripColours(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
            size_t m = text.find('m', i);
            if (m != std::string::npos) {
                i = m;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// ------------------------------------------------------- fixture suites

// What a whole run prints: standard output, standard error, and the two as
// one merged stream in the order they were written.
struct ExpectedRun {
    std::string out;
    std::string err;
    std::string merged;
};

// A suite folder in a temporary directory, filled entry by entry with what
// the runner must print for each. Expect() puts those texts together in the
// order in which the listing delivers the entries, "." and ".." included.
class FixtureSuite {
   public:
    explicit FixtureSuite(const std::string &folder = "suite") : dir_(root_.Mkdir(folder)) {}

    const std::string &dir() const { return dir_; }
    const TempDir &root() const { return root_; }

    // A test-case file; err is what it writes to standard error before its
    // result line, result its TestResult (0 passed, 1 failed, 2 aborted).
    void AddTest(const std::string &name, const std::string &content, int result,
                 const std::string &err = "")
    {
        WriteEntry(name, content);
        Expect(name, err, ResultLine(result, name), result);
    }
    // A regular file whose path would not fit the runner's path buffer.
    void AddTooLong(const std::string &name, const std::string &content)
    {
        WriteEntry(name, content);
        Expect(name, TooLongLine(name), "", -1);
    }
    void AddFolder(const std::string &name)
    {
        std::filesystem::create_directory(dir_ + "/" + name);
        Expect(name, NotRegularLine(name), "", -1);
    }
    void AddFifo(const std::string &name)
    {
        if (mkfifo((dir_ + "/" + name).c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed");
        Expect(name, NotRegularLine(name), "", -1);
    }
    void AddSymlink(const std::string &name, const std::string &target)
    {
        std::filesystem::create_symlink(target, dir_ + "/" + name);
        Expect(name, NotRegularLine(name), "", -1);
    }

    static std::string ResultLine(int result, const std::string &name)
    {
        return result == 0 ? PassedLine(name) : result == 1 ? FailedLine(name) : AbortedLine(name);
    }

    ExpectedRun Expect() const
    {
        ExpectedRun run;
        long counts[3] = {0, 0, 0};
        for (const std::string &name : ListingOrder(dir_)) {
            std::string err, out;
            if (name == "." || name == "..") {
                err = NotRegularLine(name);
            } else {
                auto it = entries_.find(name);
                if (it == entries_.end()) throw std::runtime_error("unexpected entry " + name);
                err = it->second.err;
                out = it->second.out;
                if (it->second.result >= 0) counts[it->second.result]++;
            }
            run.err += err;
            run.out += out;
            run.merged += err + out;
        }
        std::string box =
            SummaryBox(counts[0] + counts[1] + counts[2], counts[0], counts[1], counts[2]);
        run.out += box;
        run.merged += box;
        return run;
    }

   private:
    struct Entry {
        std::string err;
        std::string out;
        int result;  // -1: skipped, counted nowhere
    };

    void WriteEntry(const std::string &name, const std::string &content) const
    {
        std::ofstream f(dir_ + "/" + name, std::ios::binary);
        f << content;
        if (!f) throw std::runtime_error("cannot write " + name);
    }
    void Expect(const std::string &name, std::string err, std::string out, int result)
    {
        entries_[name] = Entry{std::move(err), std::move(out), result};
    }

    TempDir root_;
    std::string dir_;
    std::map<std::string, Entry> entries_;
};

}  // namespace velk_test
