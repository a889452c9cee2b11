// --last-failed and --failed-first: the record of the cases that failed
// when the same suites last ran, kept in the cache folder, never in a suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli.h"
#include "cli/collect/lastfailed.h"

using namespace velk;

using namespace velk_cli_test;
using velk_test::TestCaseText;

namespace {

TEST(LastFailed, TheRecordLivesInTheCacheFolder)
{
    std::vector<std::string> suites = {"/no/such/suite"};
    EXPECT_EQ(LastFailed_Read(suites, "/x/cache", "/h").path.rfind("/x/cache/velk/last-failed/", 0),
              0u);
    // A relative XDG_CACHE_HOME is to be ignored, as the XDG rules say.
    EXPECT_EQ(LastFailed_Read(suites, "cache", "/h").path.rfind("/h/.cache/velk/last-failed/", 0),
              0u);
    EXPECT_EQ(LastFailed_Read(suites, nullptr, "/h").path.rfind("/h/.cache/velk/last-failed/", 0),
              0u);
    EXPECT_EQ(LastFailed_Read(suites, nullptr, nullptr).path, "");
    // One record per set of suites.
    EXPECT_NE(LastFailed_Read(suites, "/c", nullptr).path,
              LastFailed_Read({"/no/such/other"}, "/c", nullptr).path);
}

const std::string PASS = TestCaseText("x = 1;", "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0");

struct FailingSuite {
    TempDir dir;
    std::string path = dir.Mkdir("suite");
    FailingSuite()
    {
        dir.Write("suite/a_pass.velk", PASS);
        dir.Write("suite/b_fail.velk",
                  TestCaseText("x = 2;", "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0"));
        dir.Write("suite/c_abort.velk", TestCaseText("x = ;", "RETURN 0"));
        dir.Write("suite/d_pass.velk", PASS);
    }
};

// The result lines of a run, "PASS a_pass.velk" for each case.
std::string Results(const std::string &out, const std::string &folder)
{
    std::string kept;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        std::string line = out.substr(start, end - start);
        if (line.rfind("PASS", 0) == 0 || line.rfind("FAIL", 0) == 0 || line.rfind("ABORT", 0) == 0)
            kept += Replaced(line, folder + "/", "") + "\n";
        start = end == std::string::npos ? out.size() : end + 1;
    }
    return kept;
}

TEST(LastFailed, RunsWhatFailedLastTimeAndFirst)
{
    FailingSuite suite;
    const std::string &s = suite.path;
    RunResult none = RunVelk({"check", "--last-failed", s});
    EXPECT_EQ(
        none.err,
        "velk: note: no case of these suites failed when they last ran; running every case\n");
    EXPECT_EQ(Results(none.out, s),
              "PASS  a_pass.velk\nFAIL  b_fail.velk\nABORT c_abort.velk\nPASS  d_pass.velk\n");

    RunResult last = RunVelk({"check", "-j4", "--last-failed", s});
    EXPECT_EQ(last.status, 1);
    EXPECT_EQ(last.err, "");
    EXPECT_EQ(Results(last.out, s), "FAIL  b_fail.velk\nABORT c_abort.velk\n");
    RunResult first = RunVelk({"check", "--failed-first", s});
    EXPECT_EQ(Results(first.out, s),
              "FAIL  b_fail.velk\nABORT c_abort.velk\nPASS  a_pass.velk\nPASS  d_pass.velk\n");

    // A case that passes leaves the record; one that did not run keeps its entry.
    suite.dir.Write("suite/b_fail.velk", PASS);
    RunResult filtered = RunVelk({"check", "--last-failed", "--filter=b*", s});
    EXPECT_EQ(filtered.status, 0);
    EXPECT_EQ(Results(filtered.out, s), "PASS  b_fail.velk\n");
    RunResult rest = RunVelk({"check", "--last-failed", s});
    EXPECT_EQ(Results(rest.out, s), "ABORT c_abort.velk\n");

    // The same suite, spelled another way, shares the record.
    RunResult spelled = RunVelk({"check", "--last-failed", s + "/."});
    EXPECT_EQ(Results(spelled.out, s + "/."), "ABORT c_abort.velk\n");

    // Nothing appeared in the suite; the record is in the cache folder.
    EXPECT_EQ(velk_test::ListingOrder(s).size(), 6u) << "., .. and the four cases";
    std::filesystem::path records = std::filesystem::path(TemporaryCache()) / "velk/last-failed";
    EXPECT_FALSE(std::filesystem::is_empty(records));
}

}  // namespace
