// --last-failed and --failed-first: the record of the cases that failed
// when the same suites last ran, kept in the cache folder, never in a suite.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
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

namespace fs = std::filesystem;

const std::string FAIL = TestCaseText("x = 2;", "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0");

// The record file of the suites, as velk names it.
std::string RecordOf(const std::vector<std::string> &suites)
{
    return LastFailed_Read(suites, TemporaryCache().c_str(), nullptr).path;
}

std::set<std::string> KeysOf(const std::vector<std::string> &suites)
{
    return LastFailed_Read(suites, TemporaryCache().c_str(), nullptr).failed;
}

void Age(const std::string &path, std::chrono::hours by)
{
    fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

TEST(LastFailed, ForgetsCasesThatAreGoneAndRemovesAnEmptyRecord)
{
    FailingSuite suite;
    const std::string &s = suite.path;
    EXPECT_EQ(RunVelk({"check", s}).status, 1);
    std::string real = fs::canonical(s).string();
    EXPECT_EQ(KeysOf({s}), (std::set<std::string>{real + "/b_fail.velk", real + "/c_abort.velk"}));
    // c_abort.velk is not run (the filter) and is gone: its entry goes;
    // b_fail.velk still fails and stays.
    fs::remove(suite.dir / "suite/c_abort.velk");
    EXPECT_EQ(RunVelk({"check", "--filter=b*", s}).status, 1);
    EXPECT_EQ(KeysOf({s}), (std::set<std::string>{real + "/b_fail.velk"}));
    // Once nothing fails, no record is left behind.
    suite.dir.Write("suite/b_fail.velk", PASS);
    EXPECT_EQ(RunVelk({"check", s}).status, 0);
    EXPECT_FALSE(fs::exists(RecordOf({s})));
}

TEST(LastFailed, TellsWhichCasesAreGone)
{
    TempDir dir;
    std::string root = fs::canonical(dir.path()).string();
    dir.Mkdir("suite");
    dir.Write("suite/here.velk", PASS);
    dir.Write("suite/file.velk", PASS);
    std::string suite = root + "/suite";
    std::string file = suite + "/file.velk";
    struct Row {
        std::vector<std::string> suites;
        std::string key;
        bool gone;
    };
    const Row rows[] = {
        {{suite}, suite + "/here.velk", false},
        {{suite}, suite + "/deleted.velk", true},
        {{root + "/deleted"}, root + "/deleted/a.velk", true},
        // A suite that is a file: the key is the suite and the file name.
        {{file}, file + "/file.velk", false},
        {{root + "/deleted.velk"}, root + "/deleted.velk/deleted.velk", true},
        // The file suite inside the folder suite is the key's suite.
        {{suite, file}, file + "/file.velk", false},
        {{suite}, "/elsewhere/a.velk", false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(LastFailed_CaseGone(row.suites, row.key), row.gone) << row.key;
}

TEST(LastFailed, PrunesTheRecordsOfSuitesThatAreGoneAndNeverThoseOfLiveOnes)
{
    TempDir dir;
    for (const char *name : {"live", "dead", "other", "later"}) {
        dir.Mkdir(name);
        dir.Write(std::string(name) + "/a_fail.velk", FAIL);
    }
    std::string live = dir / "live", dead = dir / "dead", other = dir / "other";
    for (const std::string &suite : {live, dead}) EXPECT_EQ(RunVelk({"check", suite}).status, 1);
    std::string live_record = RecordOf({live}), dead_record = RecordOf({dead});
    std::string other_record = RecordOf({other});
    fs::path folder = fs::path(live_record).parent_path();
    // A live suite's record is kept however old it is.
    Age(live_record, std::chrono::hours(24 * 365));
    // Records of an older velk name no suite: they go after 30 days.
    std::string keys_only = "velk last-failed 1\n/x/a.velk";
    keys_only += '\0';
    std::string old_record = (folder / "00000000000000aa").string();
    std::string young_record = (folder / "00000000000000bb").string();
    std::string left_over = (folder / "00000000000000cc.123.new").string();
    std::string stranger = (folder / "notes.txt").string();
    for (const std::string &path : {old_record, young_record, left_over, stranger}) {
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(keys_only.data(), 1, keys_only.size(), f);
        fclose(f);
        Age(path, std::chrono::hours(24 * 40));
    }
    Age(young_record, std::chrono::hours(24));
    Age(stranger, std::chrono::hours(24 * 400));
    fs::remove_all(dead);
    fs::remove(folder / ".pruned");

    EXPECT_EQ(RunVelk({"check", other}).status, 1);
    EXPECT_TRUE(fs::exists(live_record));
    EXPECT_TRUE(fs::exists(other_record));
    EXPECT_FALSE(fs::exists(dead_record));
    EXPECT_FALSE(fs::exists(old_record));
    EXPECT_TRUE(fs::exists(young_record));
    EXPECT_FALSE(fs::exists(left_over));
    EXPECT_TRUE(fs::exists(stranger)) << "only velk's own files are pruned";
    RunResult last = RunVelk({"check", "--last-failed", live});
    EXPECT_EQ(Results(last.out, live), "FAIL  a_fail.velk\n");

    // At most once an hour: a suite gone since is pruned on a later run.
    fs::remove_all(other);
    EXPECT_EQ(RunVelk({"check", dir / "later"}).status, 1);
    EXPECT_TRUE(fs::exists(other_record));
    Age((folder / ".pruned").string(), std::chrono::hours(2));
    EXPECT_EQ(RunVelk({"check", dir / "later"}).status, 1);
    EXPECT_FALSE(fs::exists(other_record));
}

}  // namespace
