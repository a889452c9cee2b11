// velk check's manners for CI: a run of no case, globs that select
// nothing, subfolders with -r, stopping early, and the time report.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli.h"

using namespace velk;

using namespace velk_cli_test;
using velk_test::TestCaseText;

namespace {

// A suite of passing, failing and aborting cases, some in subfolders.
struct MannersSuite {
    TempDir dir;
    // The member dir must stay declared above this one, because members are built in declaration
    // order and path comes from dir.Mkdir. The constructor body runs after both, so suite/ exists
    // before any case is written into it.
    std::string path = dir.Mkdir("suite");
    MannersSuite()
    {
        std::string pass = TestCaseText("x = 1;", "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0");
        // Same bytecode as pass under another source: x = 2 compiles to PUSHINT 2 where the
        // section says PUSHINT 1, so the case fails. It fails in a way that --bless can rewrite,
        // which the two bless rows rely on.
        std::string fail = TestCaseText("x = 2;", "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0");
        // The source does not parse, so there is no compiled code to compare with the section and
        // the case aborts instead of failing.
        std::string abort = TestCaseText("x = ;", "RETURN 0");
        dir.Write("suite/a_pass.velk", pass);
        dir.Write("suite/b_fail.velk", fail);
        dir.Write("suite/c_abort.velk", abort);
        dir.Write("suite/d_pass.velk", pass);
        dir.Mkdir("suite/sub");
        dir.Write("suite/sub/e_pass.velk", pass);
        dir.Mkdir("suite/sub/deeper");
        // In path order this file comes before sub/e_pass.velk, because "deeper" sorts before
        // "e_pass". The rows that recurse and list both files depend on that order.
        dir.Write("suite/sub/deeper/f_fail.velk", fail);
        // Two folders that hold nothing: without -r they are counted as 2 skipped subfolders, with
        // -r they are entered and nothing is left to count.
        dir.Mkdir("only_folders");
        dir.Mkdir("only_folders/one");
        dir.Mkdir("only_folders/two");
        dir.Mkdir("empty");
    }
};

// Standard output without the detail lines under each case (indented), so
// that a row reads as the run's shape: result lines, count line, notes.
std::string Headlines(const std::string &out)
{
    std::string kept;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        // A last line without a line feed ends at the end of the text. The step to end + 1 then
        // passes out.size() and ends the loop.
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        // Blank lines go as well as indented ones, since a blank line closes each case's details.
        // Every kept line gets a line feed, so a missing one at the very end of out does not show
        // in the comparison.
        if (!line.empty() && line[0] != ' ') kept += line + "\n";
        start = end + 1;
    }
    return kept;
}

// text with every time ("12.345678 s") written as "T".
std::string WithoutTimes(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        // j ends just after the run of digits that starts at i, so j equal to i means that no
        // number starts here.
        size_t j = i;
        while (j < text.size() && isdigit(static_cast<unsigned char>(text[j]))) j++;
        constexpr size_t DECIMALS = 6;
        // From the dot at j a time takes 9 more characters: the dot, six decimals and " s". For
        // "12.345678 s", j is 2 and 2 + 9 equals the length 11, so it just fits. The length test
        // must come before the second compare, which would throw if it began beyond the end of the
        // text.
        bool time = j > i && text.compare(j, 1, ".") == 0 && j + DECIMALS + 3 <= text.size() &&
                    text.compare(j + DECIMALS + 1, 2, " s") == 0;
        // The loop ends at the first decimal that is not a digit, because time is part of its
        // condition. "1.23456x s" therefore stays as it is.
        for (size_t k = 1; time && k <= DECIMALS; k++)
            time = isdigit(static_cast<unsigned char>(text[j + k])) != 0;
        if (time) {
            out += "T";
            i = j + DECIMALS + 3;
        } else {
            // A number that is no time is copied whole, as the 6 in "6 cases", and any other
            // character by itself. Either way i moves on by at least one, so the scan ends.
            out += text.substr(i, j > i ? j - i : 1);
            i = j > i ? j : i + 1;
        }
    }
    return out;
}

// One row for ExpectRun, shared by both fixtures below. Only the two characters "S/" are replaced,
// so a folder must be written with its slash, and the last letter of "PASS" is left alone because
// a space follows it.
struct MannersCase {
    const char *name;
    std::vector<std::string> args;  // "S" stands for the fixture's folder
    int status;
    std::string out;  // Headlines of standard output; "S" for the folder
    std::string err;  // standard error, exactly; "S" for the folder
};

// Runs the case's command in folder (whose path stands for "S/"), from cwd
// when it is given.
void ExpectRun(const MannersCase &c, const std::string &folder, const std::string &cwd = "")
{
    std::vector<std::string> args;
    for (const std::string &arg : c.args) args.push_back(Replaced(arg, "S/", folder + "/"));
    velk_test::RunOptions options;
    options.cwd = cwd;
    RunResult run = RunVelk(args, options);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    // Standard output is compared by its headlines, so a change in the details under a failure
    // does not touch these rows. Standard error is compared whole, so a row that expects none has
    // an empty err.
    EXPECT_EQ(Headlines(run.out), Replaced(c.out, "S/", folder + "/"));
    EXPECT_EQ(run.err, Replaced(c.err, "S/", folder + "/"));
}

class CheckManners : public ::testing::TestWithParam<MannersCase> {};

TEST_P(CheckManners, TellsCiWhatRan)
{
    // Each row gets a suite of its own. The bless rows rewrite b_fail.velk, and with a shared
    // folder the rows after them would see it pass.
    MannersSuite suite;
    ExpectRun(GetParam(), suite.dir.path());
}

// For runs that skipped nothing: an empty folder, and -r through folders that hold no file. When
// entries were skipped the message names them in its middle, so those rows spell out their own
// text.
const std::string NOTHING_RAN =
    "velk: no case ran: the suites hold no regular file; --allow-empty lets such a run pass\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, CheckManners,
    ::testing::Values(
        MannersCase{"empty_folder", {"check", "S/empty"}, 1, "", NOTHING_RAN},
        MannersCase{"only_subfolders",
                    {"check", "S/only_folders"},
                    1,
                    "",
                    "velk: no case ran: the suites hold no regular file; skipped: 2 subfolders (-r "
                    "runs the cases in subfolders); --allow-empty lets such a run pass\n"},
        MannersCase{
            "recursive_into_empty_folders", {"check", "-r", "S/only_folders"}, 1, "", NOTHING_RAN},
        MannersCase{"allowed_empty",
                    {"check", "--allow-empty", "S/empty"},
                    0,
                    "0 cases: 0 passed, 0 failed, 0 aborted\n",
                    ""},
        MannersCase{"recursive_sorted_by_path",
                    {"check", "-r", "--filter=*pass*", "S/suite"},
                    0,
                    "PASS  S/suite/a_pass.velk\nPASS  S/suite/d_pass.velk\n"
                    "PASS  S/suite/sub/e_pass.velk\n3 cases: 3 passed, 0 failed, 0 aborted\n",
                    ""},
        MannersCase{"recursive_glob_on_the_path",
                    {"check", "-r", "--filter=sub/*", "S/suite"},
                    1,
                    "FAIL  S/suite/sub/deeper/f_fail.velk\nPASS  S/suite/sub/e_pass.velk\n"
                    "2 cases: 1 passed, 1 failed, 0 aborted\n",
                    ""},
        MannersCase{"allowed_empty_filter",
                    {"check", "--allow-empty", "--filter=zz*", "S/suite"},
                    0,
                    "0 cases: 0 passed, 0 failed, 0 aborted\n",
                    "velk: --filter 'zz*' matches no case\n"},
        MannersCase{"bless_stopped_early_fails",
                    {"check", "--bless", "--fail-fast", "S/suite"},
                    1,
                    "PASS  S/suite/a_pass.velk\nFAIL  S/suite/b_fail.velk\n"
                    "2 cases: 1 passed, 1 failed, 0 aborted, 1 rewritten\n"
                    "note: stopped after 1 failed or aborted case; 2 cases were not run\n"
                    "note: skipped 1 subfolder (-r runs the cases in subfolders)\n",
                    ""},
        MannersCase{"bless_within_the_limit_passes",
                    {"check", "--bless", "--max-failures=2", "--filter=[ab]_*", "S/suite"},
                    0,
                    "PASS  S/suite/a_pass.velk\nFAIL  S/suite/b_fail.velk\n"
                    "2 cases: 1 passed, 1 failed, 0 aborted, 1 rewritten\n",
                    ""},
        MannersCase{"each_unmatched_filter_named",
                    {"check", "--filter=a_*", "--filter=zz*", "--filter=q?", "S/suite"},
                    0,
                    "PASS  S/suite/a_pass.velk\n1 case: 1 passed, 0 failed, 0 aborted\n",
                    "velk: --filter 'zz*' matches no case\nvelk: --filter 'q?' matches no case\n"},
        MannersCase{"fail_fast",
                    {"check", "--fail-fast", "S/suite"},
                    1,
                    "PASS  S/suite/a_pass.velk\nFAIL  S/suite/b_fail.velk\n"
                    "2 cases: 1 passed, 1 failed, 0 aborted\n"
                    "note: stopped after 1 failed or aborted case; 2 cases were not run\n"
                    "note: skipped 1 subfolder (-r runs the cases in subfolders)\n",
                    ""},
        MannersCase{"max_failures_counts_aborts_on_many_jobs",
                    {"check", "-j4", "-r", "--max-failures", "2", "S/suite"},
                    1,
                    "PASS  S/suite/a_pass.velk\nFAIL  S/suite/b_fail.velk\n"
                    "ABORT S/suite/c_abort.velk\n3 cases: 1 passed, 1 failed, 1 aborted\n"
                    "note: stopped after 2 failed or aborted cases; 3 cases were not run\n",
                    ""},
        MannersCase{"stops_at_the_limit",
                    {"check", "-q", "-r", "--max-failures=3", "S/suite"},
                    1,
                    "FAIL  S/suite/b_fail.velk\nABORT S/suite/c_abort.velk\n"
                    "FAIL  S/suite/sub/deeper/f_fail.velk\n5 cases: 2 passed, 2 failed, 1 aborted\n"
                    "note: stopped after 3 failed or aborted cases; 1 case was not run\n",
                    ""},
        MannersCase{
            "limit_not_reached",
            {"check", "-q", "-r", "--max-failures=4", "S/suite"},
            1,
            "FAIL  S/suite/b_fail.velk\nABORT S/suite/c_abort.velk\n"
            "FAIL  S/suite/sub/deeper/f_fail.velk\n6 cases: 3 passed, 2 failed, 1 aborted\n",
            ""}),
    [](const ::testing::TestParamInfo<MannersCase> &info) { return std::string(info.param.name); });

// A suite in a git work tree, with an editor's leftovers and a README.
struct HiddenSuite {
    TempDir dir;
    HiddenSuite()
    {
        std::string pass = TestCaseText("x = 1;", "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0");
        dir.Mkdir("suite");
        dir.Write("suite/a.velk", pass);
        // Not a case at all, so it aborts whenever it is run. The space after \x02 also ends that
        // hex escape.
        dir.Write("suite/.a.velk.swp", "\x01\x02 swap");
        dir.Write("suite/a.velk~", pass);
        dir.Write("suite/README.md", "# cases\n");
        // A hidden folder counts as one hidden entry, not as a subfolder, and the HEAD inside it
        // is not counted apart. Without -r the suite thus skips 3 entries: .a.velk.swp, a.velk~
        // and .git. With -r, sub/.b.velk makes it 4.
        dir.Mkdir("suite/.git");
        dir.Write("suite/.git/HEAD", "ref: refs/heads/main\n");
        dir.Mkdir("suite/sub");
        dir.Write("suite/sub/.b.velk", pass);
        dir.Write("suite/sub/b.velk", pass);
        dir.Mkdir("dots");
        dir.Write("dots/.x.velk", pass);
        dir.Write("dots/y.velk~", pass);
    }
};

class CheckHidden : public ::testing::TestWithParam<MannersCase> {};

TEST_P(CheckHidden, RunsOnlyWhatIsACase)
{
    HiddenSuite suite;
    // The working folder is the suite itself, for the row that checks ".". There --filter=a* also
    // limits the note: a.velk~ matches and is counted, .a.velk.swp starts with a dot and is not.
    ExpectRun(GetParam(), suite.dir.path(), suite.dir.path() + "/suite");
}

// README.md is neither hidden nor a backup, so each row that runs the whole suite without a filter
// runs it and exits with 1.
const std::string README_ABORTS = "ABORT S/suite/README.md\n";

// Results come in byte order of the paths: a dot sorts before "R" and "R" before "a", so the dot
// files stand above README.md and a.velk below it.
INSTANTIATE_TEST_SUITE_P(
    Runs, CheckHidden,
    ::testing::Values(
        MannersCase{"hidden_and_backups_skipped",
                    {"check", "S/suite"},
                    1,
                    README_ABORTS + "PASS  S/suite/a.velk\n2 cases: 1 passed, 0 failed, 1 aborted\n"
                                    "note: skipped 1 subfolder (-r runs the cases in "
                                    "subfolders)\n"
                                    "note: skipped 3 hidden or backup entries (--all-files runs "
                                    "them)\n",
                    ""},
        MannersCase{"recursion_enters_no_hidden_folder",
                    {"check", "-r", "S/suite"},
                    1,
                    README_ABORTS +
                        "PASS  S/suite/a.velk\nPASS  S/suite/sub/b.velk\n"
                        "3 cases: 2 passed, 0 failed, 1 aborted\n"
                        "note: skipped 4 hidden or backup entries (--all-files runs them)\n",
                    ""},
        MannersCase{"all_files_runs_every_regular_file",
                    {"check", "-r", "--all-files", "S/suite"},
                    1,
                    "ABORT S/suite/.a.velk.swp\nABORT S/suite/.git/HEAD\n" + README_ABORTS +
                        "PASS  S/suite/a.velk\nPASS  S/suite/a.velk~\nPASS  S/suite/sub/.b.velk\n"
                        "PASS  S/suite/sub/b.velk\n7 cases: 4 passed, 0 failed, 3 aborted\n",
                    ""},
        MannersCase{"a_named_file_always_runs",
                    {"check", "S/suite/.a.velk.swp", "S/suite/a.velk~"},
                    1,
                    "ABORT S/suite/.a.velk.swp\nPASS  S/suite/a.velk~\n"
                    "2 cases: 1 passed, 0 failed, 1 aborted\n",
                    ""},
        MannersCase{"a_named_hidden_suite_runs",
                    {"check", "S/suite/.git"},
                    1,
                    "ABORT S/suite/.git/HEAD\n1 case: 0 passed, 0 failed, 1 aborted\n",
                    ""},
        MannersCase{"the_current_folder_runs",
                    {"check", "--filter=a*", "."},
                    0,
                    "PASS  ./a.velk\n1 case: 1 passed, 0 failed, 0 aborted\n"
                    "note: skipped 1 hidden or backup entry (--all-files runs them)\n",
                    ""},
        MannersCase{"only_hidden_entries",
                    {"check", "S/dots"},
                    1,
                    "",
                    "velk: no case ran: the suites hold no regular file; skipped: 2 hidden or "
                    "backup entries (--all-files runs them); --allow-empty lets such a run "
                    "pass\n"}),
    [](const ::testing::TestParamInfo<MannersCase> &info) { return std::string(info.param.name); });

// A plain TEST may share the name of the parameterised fixture because the rows above are
// registered as Runs/CheckManners. A test filter of CheckManners.* therefore selects this test
// without them.
TEST(CheckManners, TimeListsTheSlowestCases)
{
    MannersSuite suite;
    RunResult run = RunVelk({"check", "-q", "-r", "--time", suite.path});
    std::string out = WithoutTimes(run.out);
    std::string head = "6 cases: 3 passed, 2 failed, 1 aborted\ntime: T for 6 cases\nslowest:\n";
    size_t at = out.find(head);
    // Without the heading the test must end here: npos plus the length of head wraps round to a
    // small number, and rows would begin at a meaningless place.
    ASSERT_NE(at, std::string::npos) << out;
    // Every case once, in the order of their times, after the heading.
    std::string rows = out.substr(at + head.size());
    // Times differ from run to run, so each row is looked up by itself instead of comparing the
    // whole list.
    for (const char *name : {"/a_pass.velk", "/b_fail.velk", "/c_abort.velk", "/d_pass.velk",
                             "/sub/e_pass.velk", "/sub/deeper/f_fail.velk"})
        EXPECT_NE(rows.find("  T  " + suite.path + name + "\n"), std::string::npos) << name;
    // Six different rows were looked for above, so a count of six lines leaves no room for a
    // repeated case or for text after the list.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 6) << rows;
}

}  // namespace
