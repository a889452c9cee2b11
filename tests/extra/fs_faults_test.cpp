// File-system faults seen end to end by the built velk-test: unreadable,
// vanishing, oversized and special files in the suite folder, a suite path
// that is a regular file, zero bytes inside test files, and odd file names.
// Each run is compared byte for byte (standard output, standard error, exit
// status, and both streams merged, which shows their order), and the other
// tests of the folder must still run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "hardening.h"
#include "runner_harness.h"

namespace {

using velk_test::AbortedLine;
using velk_test::ErrorLine;
using velk_test::FailedLine;
using velk_test::GuardedOptions;
using velk_test::GuardedRun;
using velk_test::LogLine;
using velk_test::NotRegularLine;
using velk_test::PassedLine;
using velk_test::SummaryBox;
using velk_test::TempDir;
using velk_test::TestCaseText;

// What the runner prints for one folder entry: its diagnostics (standard
// error) and then its result line (standard output).
struct EntryOutput {
    std::string err;
    std::string out;
    char verdict;  // 'P'assed, 'F'ailed, 'A'borted, or 0 for a skipped entry
};

EntryOutput Skipped(const std::string &name)
{
    return {NotRegularLine(name), "", 0};
}
EntryOutput Passes(const std::string &name)
{
    return {"", PassedLine(name), 'P'};
}
EntryOutput Aborts(const std::string &name, const std::string &err)
{
    return {err, AbortedLine(name), 'A'};
}

// The passing and the failing test that every scenario's folder also holds.
const std::string kPassing = TestCaseText("x = 1;", "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0");
const std::string kFailing = TestCaseText("x = 1;", "PUSHINT 2; ASS \"x\"; POP 1; RETURN 0");
const std::string kFailingLog = LogLine(
    "PUSHINT Instructions (at index 0) have different integer operands (at index 0) "
    "(1 != 2)");

class SuiteFolder : public testing::Test {
   protected:
    void SetUp() override
    {
        // Listable by an unprivileged user too (mkdtemp makes it 0700).
        ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
        dir_.Write("ok_pass", kPassing);
        dir_.Write("ok_fail", kFailing);
        expect_["ok_pass"] = Passes("ok_pass");
        expect_["ok_fail"] = {kFailingLog, FailedLine("ok_fail"), 'F'};
        expect_["."] = Skipped(".");
        expect_[".."] = Skipped("..");
    }

    std::string Path(const std::string &name) const { return dir_ / name; }

    // Runs velk-test on the folder, with separate streams and then merged,
    // and compares both runs with the expectations in listing order.
    void RunAndCompare(const GuardedOptions &options = {})
    {
        std::string err, out, merged;
        long total = 0, passed = 0, failed = 0, aborted = 0;
        for (const std::string &name : velk_test::ListingOrder(dir_.path())) {
            auto it = expect_.find(name);
            ASSERT_NE(it, expect_.end()) << "no expectation for entry " << name;
            const EntryOutput &e = it->second;
            err += e.err;
            out += e.out;
            merged += e.err + e.out;
            total += e.verdict != 0;
            passed += e.verdict == 'P';
            failed += e.verdict == 'F';
            aborted += e.verdict == 'A';
        }
        std::string box = SummaryBox(total, passed, failed, aborted);

        GuardedRun split = velk_test::RunVelkTestGuarded({dir_.path()}, options);
        ASSERT_FALSE(split.timed_out) << "velk-test hung; it wrote so far:\n"
                                      << split.result.out << split.result.err;
        EXPECT_EQ(split.result.status, 0);
        EXPECT_EQ(split.result.out, out + box);
        EXPECT_EQ(split.result.err, err);

        if (rerun_merged_) {
            GuardedRun one = velk_test::RunVelkTestGuarded({dir_.path()}, options, true);
            ASSERT_FALSE(one.timed_out);
            EXPECT_EQ(one.result.status, 0);
            EXPECT_EQ(one.result.out, merged + box);
        }
    }

    TempDir dir_;
    std::map<std::string, EntryOutput> expect_;
    bool rerun_merged_ = true;  // a second run of the same folder gives the same output
};

// ------------------------------------------------------------- unreadable

// As root every file is readable, so the runner is run as the unprivileged
// user nobody; as any other user the modes alone keep the files closed.
// Empty when that can be arranged, else why not.
std::string Unprivileged(GuardedOptions *options)
{
    if (geteuid() != 0) return "";
    if (access("/usr/bin/setpriv", X_OK) != 0) return "setpriv is missing";
    options->prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    // The build folder may lie where nobody cannot reach it.
    std::vector<std::string> probe = options->prefix;
    probe.insert(probe.end(), {"/bin/sh", "-c", "test -x \"$0\"", VELK_TEST_BINARY});
    if (velk_test::RunProgram(probe[0], probe).status != 0)
        return std::string("user nobody cannot run ") + VELK_TEST_BINARY;
    return "";
}

#define SKIP_UNLESS_UNPRIVILEGED(options)                         \
    if (std::string why = Unprivileged(&(options)); !why.empty()) \
    GTEST_SKIP() << why << ": this permission case needs an unprivileged user and was not run"

TEST_F(SuiteFolder, UnreadableFileAbortsWithTheSystemsReason)
{
    GuardedOptions options;
    SKIP_UNLESS_UNPRIVILEGED(options);
    std::string path = dir_.Write("locked", kPassing);
    ASSERT_EQ(chmod(path.c_str(), 0000), 0);
    expect_["locked"] = Aborts(
        "locked", ErrorLine("Error", "Call to fopen failed (Permission denied, errno = 13)."));
    RunAndCompare(options);
}

// A folder that can be listed but not entered: every test fails to open.
TEST_F(SuiteFolder, FolderWithoutSearchPermissionAbortsEveryTest)
{
    GuardedOptions options;
    SKIP_UNLESS_UNPRIVILEGED(options);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0744), 0);
    const std::string denied =
        ErrorLine("Error", "Call to fopen failed (Permission denied, errno = 13).");
    expect_["ok_pass"] = Aborts("ok_pass", denied);
    expect_["ok_fail"] = Aborts("ok_fail", denied);
    RunAndCompare(options);
}

// A folder that cannot be listed prints one line and no summary box.
TEST_F(SuiteFolder, FolderWithoutReadPermissionFailsToOpen)
{
    GuardedOptions options;
    SKIP_UNLESS_UNPRIVILEGED(options);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
    GuardedRun run = velk_test::RunVelkTestGuarded({dir_.path()}, options);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.result.err,
              "\033[0;31mError\033[0m :: Failed to open folder '" + dir_.path() + "'.\n");
}

// ------------------------------------------------- faults staged by a shim

// The shim (fault_shim.cpp) is preloaded into velk-test. The sanitizer
// runtime insists on coming first among the preloaded libraries; the shim
// only forwards to libc, so that order does not matter here.
GuardedOptions WithFault(const std::string &fault, const std::string &path)
{
    const char *asan = getenv("ASAN_OPTIONS");
    std::string asan_options = asan != nullptr ? asan : "";
    asan_options += asan_options.empty() ? "" : ":";
    asan_options += "verify_asan_link_order=0";
    GuardedOptions options;
    options.env = {std::string("LD_PRELOAD=") + VELK_FAULT_SHIM, "VELK_FAULT=" + fault,
                   "VELK_FAULT_PATH=" + path, "ASAN_OPTIONS=" + asan_options};
    return options;
}

struct FileFault {
    const char *fault;  // VELK_FAULT
    // The load message for the faulty file, given its path and size.
    std::string (*message)(const std::string &path, size_t size);
    bool repeatable;  // the file is left as it was
};

void PrintTo(const FileFault &f, std::ostream *os)
{
    *os << f.fault;
}

const FileFault kFileFaults[] = {
    {"vanish",
     [](const std::string &path, size_t) { return "File \"" + path + "\" doesn't exist."; }, false},
    {"shrink",
     [](const std::string &, size_t size) {
         return "Call to fread failed, " + std::to_string(size / 2) + " bytes out of " +
                std::to_string(size) + " were read (Success, errno = 0).";
     },
     false},
    {"read-error",
     [](const std::string &, size_t size) {
         return "Call to fread failed, 0 bytes out of " + std::to_string(size) +
                " were read (Input/output error, errno = 5).";
     },
     true},
    {"seek-error",
     [](const std::string &, size_t) {
         return std::string("Call to fseek failed (Illegal seek, errno = 29).");
     },
     true},
    {"tell-error",
     [](const std::string &, size_t) {
         return std::string(
             "Call to ftell failed (Value too large for defined data type, "
             "errno = 75).");
     },
     true},
};

class FileFaultTest : public SuiteFolder, public testing::WithParamInterface<FileFault> {};

// Every load failure is printed headed plainly "Error", the test is aborted,
// and the other tests of the folder run as usual.
TEST_P(FileFaultTest, LoadFailureAbortsThatTestOnly)
{
    const FileFault &f = GetParam();
    // Larger than stdio's buffer: seeking to the end reads only the last
    // block, so a file cut short after its size was taken reads short.
    const std::string content =
        TestCaseText("# " + std::string(size_t{64} * 1024, 'p') + "\nx = 1;",
                     "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0");
    std::string path = dir_.Write("faulty", content);
    expect_["faulty"] = Aborts("faulty", ErrorLine("Error", f.message(path, content.size())));
    rerun_merged_ = f.repeatable;
    RunAndCompare(WithFault(f.fault, path));
    bool exists = access(path.c_str(), F_OK) == 0;
    EXPECT_EQ(exists, std::string(f.fault) != "vanish") << "the shim did not strike";
}

INSTANTIATE_TEST_SUITE_P(Shim, FileFaultTest, testing::ValuesIn(kFileFaults),
                         [](const testing::TestParamInfo<FileFault> &info) {
                             std::string name = info.param.fault;
                             for (char &c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// A file system that reports no entry types in its listing: no status query
// is made, so every entry is skipped as not a regular file.
TEST_F(SuiteFolder, ListingWithoutEntryTypesSkipsEverything)
{
    for (auto &[name, e] : expect_) e = Skipped(name);
    RunAndCompare(WithFault("unknown-types", ""));
}

// ----------------------------------------------------------- special files

// A FIFO without a writer blocks whoever opens it: if the runner opened it,
// the watchdog would find it hung.
TEST_F(SuiteFolder, FifoAndSocketAreSkippedUnopened)
{
    dir_.Fifo("pipe");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string sock = Path("sock");
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    close(fd);

    expect_["pipe"] = Skipped("pipe");
    expect_["sock"] = Skipped("sock");
    GuardedOptions options;
    options.timeout_ms = 10000;
    RunAndCompare(options);
}

// ---------------------------------------------------------- oversized files

struct HugeFile {
    const char *name;
    int64_t size;
};

void PrintTo(const HugeFile &h, std::ostream *os)
{
    *os << h.name;
}

class HugeFileTest : public SuiteFolder, public testing::WithParamInterface<HugeFile> {};

// Sparse files: no disk blocks are written. A size past the 32-bit signed
// range must be refused as too big, not wrapped around into a small one.
TEST_P(HugeFileTest, FileBeyondTheSizeLimitIsRefusedAsTooBig)
{
    const HugeFile &h = GetParam();
    std::string path = dir_.Write(h.name, "");
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(h.size)), 0);
    expect_[h.name] = Aborts(
        h.name, ErrorLine("Error", "File \"" + path + "\" is too big (" + std::to_string(h.size) +
                                       " bytes, the largest supported size "
                                       "is 2147483647 bytes)."));
    RunAndCompare();
}

INSTANTIATE_TEST_SUITE_P(Sparse, HugeFileTest,
                         testing::Values(HugeFile{"two_gib", int64_t{1} << 31},
                                         HugeFile{"four_gib_and_40", (int64_t{1} << 32) + 40}),
                         [](const testing::TestParamInfo<HugeFile> &info) {
                             return std::string(info.param.name);
                         });

// ------------------------------------------------------------- zero bytes

// A section is copied as a string: from its first zero byte on it reads as
// zeros. The splitter itself sees the whole file, zero bytes included.
TEST_F(SuiteFolder, ZeroBytesInBothSections)
{
    using namespace std::string_literals;
    const std::string bytecode = "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0";
    struct Case {
        const char *name;
        std::string text;
        EntryOutput expect;
    };
    const std::vector<Case> cases = {
        // Inside a comment: the comment runs on over the zeros to the end.
        {"nul_in_source_comment", "#source\nx = 1; # note\0tail\n#bytecode\n"s + bytecode + "\n",
         Passes("nul_in_source_comment")},
        // A zero byte where a statement begins is a one-character token.
        {"nul_in_source_code", "#source\nx = 1;\0y;\n#bytecode\n"s + bytecode + "\n",
         Aborts("nul_in_source_code", ErrorLine("Parsing Error",
                                                "Got token \"\" where the start of a statement was "
                                                "expected."))},
        {"nul_after_last_statement", "#source\nx = 1;\n#bytecode\n"s + bytecode + ";\0tail\n"s,
         Aborts("nul_after_last_statement", ErrorLine("Assemblation Error", "Missing opcode."))},
        // The message quotes the zero byte with %c; printed as a string it
        // ends right there.
        {"nul_after_operand", "#source\nx = 1;\n#bytecode\n"s + bytecode + "\0tail\n"s,
         Aborts("nul_after_operand", ErrorLine("Assemblation Error", "Unexpected character '."))},
        {"nul_before_directives", "\0#source\nx = 1;\n#bytecode\n"s + bytecode,
         Aborts("nul_before_directives",
                "\033[0;31mError\033[0m :: Expected a directive at offset 0\n")},
        {"nul_in_both", "#source\nx = 1; #\0\n#bytecode\n"s + bytecode + ";\0\n"s,
         Aborts("nul_in_both", ErrorLine("Assemblation Error", "Missing opcode."))},
    };
    for (const Case &c : cases) {
        dir_.Write(c.name, c.text);
        expect_[c.name] = c.expect;
    }
    RunAndCompare();
}

// ------------------------------------------------------------- file names

TEST_F(SuiteFolder, NamesWithSpacesAndHighBytesArePrintedAsTheyAre)
{
    const std::vector<std::string> passing = {"with space", "caf\xc3\xa9", "\xff\xfe raw",
                                              " leading and trailing ", "-dash"};
    for (const std::string &name : passing) {
        dir_.Write(name, kPassing);
        expect_[name] = Passes(name);
    }
    dir_.Write("fails \x80", kFailing);
    expect_["fails \x80"] = {kFailingLog, FailedLine("fails \x80"), 'F'};
    RunAndCompare();
}

// ------------------------------------------------------- suite not a folder

struct NotAFolder {
    const char *name;
    const char *suffix;  // typed after the file's path
};

void PrintTo(const NotAFolder &n, std::ostream *os)
{
    *os << n.name;
}

class SuitePathTest : public testing::TestWithParam<NotAFolder> {};

TEST_P(SuitePathTest, RegularFileAsSuiteFolderFailsToOpen)
{
    TempDir dir;
    std::string path = dir.Write("suite", kPassing) + GetParam().suffix;
    GuardedRun run = velk_test::RunVelkTestGuarded({path}, {});
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.result.err, "\033[0;31mError\033[0m :: Failed to open folder '" + path + "'.\n");
}

INSTANTIATE_TEST_SUITE_P(Paths, SuitePathTest,
                         testing::Values(NotAFolder{"as_is", ""},
                                         NotAFolder{"trailing_slash", "/"}),
                         [](const testing::TestParamInfo<NotAFolder> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
