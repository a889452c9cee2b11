#pragma once
// Test support for the velk command line: launchers for the built velk,
// an environment variable set for one scope, in-process compile and
// assemble helpers, folder copies, and a generator of random valid Velk
// programs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bytecode.h"
#include "cli/model/case_model.h"
#include "cli/model/pipeline.h"
#include "runner_harness.h"

using namespace velk;

namespace velk_cli_test {

using namespace velk::cli;

using velk_test::ReadFile;
using velk_test::RunResult;
using velk_test::TempDir;

// velk check keeps a record of failed cases in the user's cache folder:
// every velk a test program launches keeps it in a temporary folder of that
// program's own instead, removed when the program ends.
inline const std::string &TemporaryCache()
{
    static TempDir cache;
    static bool set = setenv("XDG_CACHE_HOME", cache.path().c_str(), 1) == 0;
    EXPECT_TRUE(set);
    return cache.path();
}

// Runs the built velk with the given arguments after its argv[0].
inline RunResult RunVelk(const std::vector<std::string> &args,
                         const velk_test::RunOptions &options = {})
{
    TemporaryCache();
    std::vector<std::string> argv = {VELK_CLI_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return velk_test::RunProgram(VELK_CLI_BINARY, argv, options);
}

// Runs the built velk with standard output going to the file out_path
// (such as /dev/full); the result holds standard error and the status.
inline RunResult RunVelkWritingTo(const std::string &out_path, const std::vector<std::string> &args)
{
    TemporaryCache();
    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    velk_test::Launch launch;
    launch.argv = {VELK_CLI_BINARY};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    pid_t pid = velk_test::Spawn(launch, &actions);
    close(err_pipe[1]);
    RunResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    if (!velk_test::DrainPipes(err_pipe[0], &result.err, -1, nullptr, deadline)) kill(pid, SIGKILL);
    result.status = velk_test::WaitExitStatus(pid);
    return result;
}

// Runs the built velk with standard output and standard error on a new
// pseudo-terminal, and returns what it wrote there (line feeds arrive as
// "\r\n"). *status gets the exit status.
inline std::string RunVelkOnTerminal(const std::vector<std::string> &args, int *status)
{
    TemporaryCache();
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) throw std::runtime_error("cannot open the pseudo-terminal");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, 1);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addclose(&actions, master);
    velk_test::Launch launch;
    launch.argv = {VELK_CLI_BINARY};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    pid_t pid = velk_test::Spawn(launch, &actions);
    close(slave);

    // Reading ends with EIO once the child has closed its side.
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(master);
    *status = velk_test::WaitExitStatus(pid);
    return out;
}

// Sets (or, with a null value, removes) an environment variable until the
// object goes, for the programs that the test launches meanwhile.
class ScopedEnv {
   public:
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        const char *old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

   private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// A text and the model of it velk would build: a case split into its
// sections (without programs), or, with plain set, a whole Velk source file
// (velk_source) or bytecode text.
struct TextModel {
    std::string text;
    CaseModel model;
    explicit TextModel(std::string case_text) : text(std::move(case_text))
    {
        TestCaseSections sections = {};
        Error error;
        Error_Init(&error);
        bool split = splitTestCaseText(text.data(), text.size(), &sections, &error);
        Error_Free(&error);
        if (split)
            CaseModel_Build(text, sections, nullptr, nullptr, &model);
        else
            CaseModel_BuildPlain(text, false, nullptr, &model);
    }
    TextModel(std::string plain_text, bool velk_source) : text(std::move(plain_text))
    {
        CaseModel_BuildPlain(text, velk_source, nullptr, &model);
    }
    TextModel(const TextModel &) = delete;
    TextModel &operator=(const TextModel &) = delete;
};

// Runs one stage on text; on failure the test fails with the stage's message
// and the result is null.
inline ExePtr StageText(Executable *(*stage)(Source *, StageFailure *), const std::string &text)
{
    Source *source = SourceOf(text);
    StageFailure failure;
    Executable *exe = stage(source, &failure);
    Source_Free(source);
    if (exe == nullptr)
        ADD_FAILURE() << failure.heading << " :: " << failure.message << "\n" << text;
    return ExePtr(exe);
}

// text with every mark replaced by value, such as a fixture's path in an
// expected output.
inline std::string Replaced(std::string text, const std::string &mark, const std::string &value)
{
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        text.replace(at, mark.size(), value);
        at += value.size();
    }
    return text;
}

inline ExePtr CompileText(const std::string &text)
{
    return StageText(Pipeline_Compile, text);
}
inline ExePtr AssembleText(const std::string &text)
{
    return StageText(Pipeline_Assemble, text);
}

// Copies every regular file of folder from into a new folder to.
inline void CopyFolder(const std::string &from, const std::string &to)
{
    std::filesystem::create_directories(to);
    for (const auto &entry : std::filesystem::directory_iterator(from))
        if (entry.is_regular_file())
            std::filesystem::copy_file(entry.path(), to + "/" + entry.path().filename().string());
}

// Random valid Velk programs from a seed: assignments, calls, lists, maps,
// selections, tuple assignments, conditionals, loops with break, do-while,
// function definitions with returns. Every program parses and compiles;
// breaks stand only inside loops of the same function.
class ProgramGenerator {
   public:
    explicit ProgramGenerator(uint64_t seed) : rng_(seed) {}

    std::string Program(int statements)
    {
        std::string out;
        for (int i = 0; i < statements; i++) out += Statement(0, false);
        return out;
    }

   private:
    int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }

    std::string Name()
    {
        static const char *const names[] = {"a", "b", "x", "y", "total", "i", "n", "f", "g", "_t"};
        return names[Pick(10)];
    }

    std::string Float()
    {
        // Halves and quarters, decimals whose assembler text differs from the
        // literal (0.3, 0.7, 3.14), and random ones.
        static const char *const fixed[] = {"0.5", "1.25", "3.14", "0.3", "0.7", "2.5", "100.125"};
        if (Pick(2) == 0) return fixed[Pick(7)];
        return std::to_string(Pick(1000)) + "." + std::to_string(Pick(1000));
    }

    std::string String()
    {
        static const char *const pieces[] = {"hi",  "a b",  "x;y", "1,2",    "\\n",
                                             "\\t", "\\\\", "#",   "it\\'s", ""};
        char quote = Pick(2) == 0 ? '"' : '\'';
        std::string body;
        for (int i = Pick(3); i >= 0; i--) body += pieces[Pick(10)];
        // A single quote inside a double-quoted literal needs no escape, but
        // its escaped form is valid in both.
        return quote + body + quote;
    }

    std::string Primary(int depth)
    {
        switch (Pick(depth > 2 ? 6 : 12)) {
            case 0:
                return std::to_string(Pick(100000));
            case 1:
                return Float();
            case 2:
                return String();
            case 3:
                return Name();
            case 4:
                return Pick(3) == 0 ? "true" : Pick(2) == 0 ? "false" : "none";
            case 5:
                return Name() + "." + Name();
            case 6:
                return "(" + Expr(depth + 1) + ")";
            case 7:
                return Name() + "(" + Args(depth + 1) + ")";
            case 8:
                return "[" + Args(depth + 1) + "]";
            case 9:
                return "{" + MapItems(depth + 1) + "}";
            case 10:
                return Name() + "[" + Expr(depth + 1) + "]";
            default:
                return (Pick(2) == 0 ? "-" : "not ") + Primary(depth + 1);
        }
    }

    std::string Args(int depth)
    {
        std::string out;
        for (int i = Pick(4) - 1; i >= 0; i--) out += Expr(depth) + (i > 0 ? ", " : "");
        return out;
    }

    std::string MapItems(int depth)
    {
        std::string out;
        for (int i = Pick(3) - 1; i >= 0; i--)
            out += (Pick(2) == 0 ? Name() : String()) + ": " + Expr(depth) + (i > 0 ? ", " : "");
        return out;
    }

    std::string Expr(int depth)
    {
        static const char *const ops[] = {" + ", " - ",  " * ", " / ",  " == ",  " != ",
                                          " < ", " <= ", " > ", " >= ", " and ", " or "};
        std::string out = Primary(depth);
        for (int i = depth > 2 ? 0 : Pick(3); i > 0; i--) out += ops[Pick(12)] + Primary(depth + 1);
        return out;
    }

    std::string Statement(int depth, bool in_loop)
    {
        int kinds = depth > 2 ? 4 : 10;
        switch (Pick(kinds)) {
            case 0:
                return Name() + " = " + Expr(0) + ";\n";
            case 1:
                return Name() + "(" + Args(1) + ");\n";
            case 2:
                return Name() + "." + Name() + " = " + Expr(0) + ";\n";
            case 3:
                return in_loop && Pick(3) == 0 ? "break;\n"
                                               : Name() + ", " + Name() + " = " + Name() + "();\n";
            case 4:
                return "if " + Expr(0) + ": " + Statement(depth + 1, in_loop) +
                       (Pick(2) == 0 ? "else " + Statement(depth + 1, in_loop) : "");
            case 5:
                return "while " + Expr(0) + ": " + Statement(depth + 1, true);
            case 6:
                return "do " + Statement(depth + 1, true) + "while " + Expr(0) + ";\n";
            case 7:
                return "fun " + Name() + "(" + Params() + ") " + FunctionBody(depth + 1);
            case 8:
                return "{\n" + Statement(depth + 1, in_loop) + Statement(depth + 1, in_loop) +
                       "}\n";
            // The comma binds tighter than any operator: the values of a
            // tuple return are parenthesised.
            default:
                return "return (" + Expr(0) + ")" + (Pick(2) == 0 ? ", (" + Expr(1) + ")" : "") +
                       ";\n";
        }
    }

    std::string FunctionBody(int depth)
    {
        // A body that begins with "{" is a block, so an expression body is
        // parenthesised: it may be a map.
        if (Pick(3) == 0) return "(" + Expr(0) + ");\n";
        return "{\n" + Statement(depth, false) + "return " + Expr(0) + ";\n}\n";
    }

    std::string Params()
    {
        static const char *const params[] = {"", "p", "p, q", "p, q, r"};
        return params[Pick(4)];
    }

    std::mt19937_64 rng_;
};

}  // namespace velk_cli_test
