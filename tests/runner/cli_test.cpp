// The built velk-test as a user runs it: standard output, standard error and
// the exit status, compared byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "runner_harness.h"
#include "stage_cases.h"

namespace {

using namespace velk_test;

const std::string PASSING = TestCaseText("x = 1;", "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0");

// Checks one run against what the fixture says, both as two separate streams
// and as one merged stream.
void ExpectRun(const std::vector<std::string> &args, const ExpectedRun &expected,
               const RunOptions &options = {})
{
    RunResult split = RunVelkTest(args, options);
    EXPECT_EQ(split.out, expected.out);
    EXPECT_EQ(split.err, expected.err);
    EXPECT_EQ(split.status, 0);

    RunOptions merged_options = options;
    merged_options.merge = true;
    RunResult merged = RunVelkTest(args, merged_options);
    EXPECT_EQ(merged.out, expected.merged);
    EXPECT_EQ(merged.status, 0);
}

// "./" repeated, then name: a path of exactly length characters that names
// the folder name of the working directory (length and name's size must have
// the same parity).
std::string PaddedPath(size_t length, const std::string &name)
{
    std::string path;
    while (path.size() + name.size() < length) path += "./";
    path += name;
    if (path.size() != length) throw std::logic_error("parity of the padded path");
    return path;
}

// ------------------------------------------------------------ command line

TEST(CommandLine, NoFolderPrintsUsageAndExits255)
{
    RunResult r = RunVelkTest({});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, ErrorLine("Error", "No test suite folder name was provided.") +
                         "\033[0;37mUsage\033[0m :: " + VELK_TEST_BINARY + " <path>\n");
    EXPECT_EQ(r.status, 255);
}

TEST(CommandLine, UsageNamesTheProgramAsInvoked)
{
    RunResult r = RunProgram(VELK_TEST_BINARY, {"vt"});
    EXPECT_EQ(r.err, ErrorLine("Error", "No test suite folder name was provided.") +
                         "\033[0;37mUsage\033[0m :: vt <path>\n");
    EXPECT_EQ(r.status, 255);
}

TEST(CommandLine, FurtherArgumentsAreIgnored)
{
    FixtureSuite suite;
    suite.AddTest("t.velk", PASSING, 0);
    ExpectRun({suite.dir(), "--verbose", "/nonexistent"}, suite.Expect());
}

TEST(CommandLine, MissingFolderIsNamedAsTypedAndExitsZero)
{
    TempDir dir;
    for (const std::string &typed :
         {dir / "nope", dir / "nope/", dir / "nope//", std::string("")}) {
        RunResult r = RunVelkTest({typed});
        EXPECT_EQ(r.out, "") << typed;
        EXPECT_EQ(r.err, ErrorLine("Error", "Failed to open folder '" + typed + "'.")) << typed;
        EXPECT_EQ(r.status, 0) << typed;
    }
}

TEST(CommandLine, RegularFileIsNoFolder)
{
    TempDir dir;
    std::string file = dir.Write("t.velk", PASSING);
    RunResult r = RunVelkTest({file});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, ErrorLine("Error", "Failed to open folder '" + file + "'."));
    EXPECT_EQ(r.status, 0);
}

// Ways in which standard output refuses the results: the shell redirection
// that runs velk-test ({VT}) on the suite ({SUITE}), with a scratch folder
// ({ROOT}).
struct UnwritableOutput {
    const char *label;
    const char *command;
};

class ResultsThatCannotBeWritten : public ::testing::TestWithParam<UnwritableOutput> {};

// None of them may end the program in a signal (SIGPIPE, SIGXFSZ): the
// failure is said on standard error and the exit status stays 0.
TEST_P(ResultsThatCannotBeWritten, AreSaidOnStandardError)
{
    FixtureSuite suite;
    std::string command = GetParam().command;
    // Each placeholder once, left to right, so a value never gets replaced again.
    auto put = [&command](const std::string &name, const std::string &value) {
        for (size_t at = 0; (at = command.find(name, at)) != std::string::npos;) {
            command.replace(at, name.size(), "'" + value + "'");
            at += value.size() + 2;
        }
    };
    put("{ROOT}", suite.root().path());
    put("{SUITE}", suite.dir());
    put("{VT}", VELK_TEST_BINARY);
    RunResult r = RunProgram("/bin/sh", {"sh", "-c", command});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\033[0;31mError\033[0m :: Couldn't write the results to standard "
                         "output.\n"),
              std::string::npos)
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    StandardOutput, ResultsThatCannotBeWritten,
    ::testing::Values(
        UnwritableOutput{"FullDevice", "exec {VT} {SUITE} > /dev/full"},
        // A FIFO opened for both ends gives a write end; closing the other
        // descriptor leaves that write end without any reader, before
        // velk-test starts, so no timing decides the outcome.
        UnwritableOutput{
            "ReaderGone",
            "cd {ROOT} && mkfifo gone && exec 3<>gone 4>gone 3<&- && exec {VT} {SUITE} >&4 4>&-"},
        UnwritableOutput{"FileSizeLimit", "ulimit -f 0 && exec {VT} {SUITE} > {ROOT}/results"}),
    [](const ::testing::TestParamInfo<UnwritableOutput> &info) { return info.param.label; });

// ------------------------------------------------------------ the walk

TEST(Walk, EmptyFolderPrintsDotEntriesAndABoxOfZeros)
{
    FixtureSuite suite;
    ExpectedRun expected = suite.Expect();
    EXPECT_EQ(expected.out,
              "\n@-----SUMMARY-----@\n| Total   : 0     |\n| Passed  : 0     |\n"
              "| Failed  : 0     |\n| Aborted : 0     |\n@-----------------@\n");
    ExpectRun({suite.dir()}, expected);
}

TEST(Walk, OnlyRegularFilesAreRunAndOthersAreNeverOpened)
{
    FixtureSuite suite;
    suite.AddTest("real.velk", PASSING, 0);
    suite.AddFolder("sub");
    suite.AddSymlink("link.velk", suite.dir() + "/real.velk");
    suite.AddSymlink("dangling.velk", suite.dir() + "/missing");
    // Opening a FIFO for reading would block the runner forever.
    suite.AddFifo("fifo.velk");
    ExpectRun({suite.dir()}, suite.Expect());
}

TEST(Walk, EveryOutcomeInOneSuiteInListingOrder)
{
    FixtureSuite suite;
    for (const StageCase &c : StageCases())
        suite.AddTest(std::string(c.name) + ".velk", c.text, c.result, c.err);
    ExpectRun({suite.dir()}, suite.Expect());
}

TEST(Walk, SuiteWhereEveryTestFailsStillExitsZero)
{
    FixtureSuite suite;
    for (int i = 0; i < 3; i++)
        suite.AddTest("f" + std::to_string(i), TestCaseText("x;", "PUSHVAR \"x\"; POP 1"), 1,
                      LogLine("Executables have different sizes"));
    ExpectRun({suite.dir()}, suite.Expect());
}

TEST(Walk, TrailingSlashesAsTyped)
{
    FixtureSuite suite;
    suite.AddTest("t.velk", PASSING, 0);
    suite.AddTest("bad.velk", "#source\n", 2, ErrorLine("Error", "Missing #bytecode directive."));
    for (const char *slashes : {"", "/", "//"}) ExpectRun({suite.dir() + slashes}, suite.Expect());
}

TEST(Walk, ThousandTestsWidenTheBox)
{
    FixtureSuite suite;
    for (int i = 0; i < 1000; i++) suite.AddTest("t" + std::to_string(i) + ".velk", PASSING, 0);
    ExpectedRun expected = suite.Expect();
    const std::string box =
        "\n@-----SUMMARY-----@\n| Total   : 1000   |\n| Passed  : 1000   |\n"
        "| Failed  : 0     |\n| Aborted : 0     |\n@-----------------@\n";
    ASSERT_GE(expected.out.size(), box.size());
    EXPECT_EQ(expected.out.substr(expected.out.size() - box.size()), box);
    ExpectRun({suite.dir()}, expected);
}

TEST(Walk, ThousandAbortedTestsInterleaveOnAMergedStream)
{
    // Each test's error line must come right before its result line although
    // standard output is buffered.
    FixtureSuite suite;
    for (int i = 0; i < 1000; i++)
        suite.AddTest("e" + std::to_string(i), "", 2,
                      ErrorLine("Error", "Missing both #source and #bytecode directives."));
    ExpectRun({suite.dir()}, suite.Expect());
}

// ------------------------------------------------------------ path limits

// The folder name limit applies after one trailing slash is dropped: 1022
// characters are accepted, 1023 refused; of two trailing slashes one stays.
// The long names are made of "./" steps from the working directory, so that
// the folders really exist.
struct FolderLengthCase {
    size_t body;  // characters before the trailing slashes
    int slashes;  // trailing slashes as typed
    bool accepted;
};

std::ostream &operator<<(std::ostream &os, const FolderLengthCase &c)
{
    return os << c.body << " characters and " << c.slashes << " slashes";
}

class FolderLength : public testing::TestWithParam<FolderLengthCase> {};

TEST_P(FolderLength, FollowsTheSlashRule)
{
    const FolderLengthCase &c = GetParam();
    TempDir root;
    std::string name = c.body % 2 == 0 ? "ab" : "a";
    root.Mkdir(name);
    std::string path = PaddedPath(c.body, name) + std::string(c.slashes, '/');
    // One test file; it fits behind the prefix (the kept length, then one
    // slash) only when the folder name is short enough.
    root.Write(name + "/t", PASSING);
    size_t kept = path.size() - (c.slashes > 0 ? 1 : 0);
    bool fits = kept + 1 + 1 < 1024;

    RunOptions options;
    options.cwd = root.path();
    RunResult r = RunVelkTest({path}, options);
    EXPECT_EQ(r.status, 0);
    if (!c.accepted) {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, ErrorLine("Error", "Suite folder name is too long"));
        return;
    }
    std::string err;
    for (const std::string &entry : ListingOrder(root / name))
        err += entry != "t" ? NotRegularLine(entry) : fits ? "" : TooLongLine(entry);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, fits ? PassedLine("t") + SummaryBox(1, 1, 0, 0) : SummaryBox(0, 0, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FolderLength,
    testing::Values(FolderLengthCase{1021, 0, true}, FolderLengthCase{1022, 0, true},
                    FolderLengthCase{1023, 0, false}, FolderLengthCase{1022, 1, true},
                    FolderLengthCase{1023, 1, false}, FolderLengthCase{1021, 2, true},
                    FolderLengthCase{1022, 2, false}));

TEST(PathLimit, EntryNameAtTheLimitRunsAndOneLongerIsSkipped)
{
    // A prefix of P characters (the folder, then one slash) leaves room for a
    // name of 1023 - P characters. Names stay within the 255 bytes that a
    // file name may have: the prefix is a long run of "./" steps.
    FixtureSuite suite("d");
    const size_t prefix = 824;  // "./" * 411 + "d" + "/"
    std::string folder = PaddedPath(prefix - 1, "d");
    std::string fits(1023 - prefix, 'f');
    std::string too_long(1024 - prefix, 'g');
    suite.AddTest(fits, PASSING, 0);
    suite.AddTooLong(too_long, PASSING);
    RunOptions options;
    options.cwd = suite.root().path();
    ExpectRun({folder}, suite.Expect(), options);
}

}  // namespace
