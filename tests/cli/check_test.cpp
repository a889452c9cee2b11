// velk check end to end: exit statuses, the report, --filter, --jobs,
// --quiet and colour.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli.h"

using namespace velk;

using namespace velk_cli_test;
using velk_test::TestCaseText;

namespace {

// The two strings join at compile time, so the build must define VELK_SOURCE_DIR as a string
// literal. These folders belong to the source tree: tests here may only read them, and a test that
// blesses needs a suite in a TempDir.
const std::string EXAMPLES = VELK_SOURCE_DIR "/examples";

// A small suite with one case of each result.
struct MixedSuite {
    TempDir dir;
    std::string path = dir.Mkdir("suite");
    MixedSuite()
    {
        dir.Write("suite/a_pass.velk",
                  TestCaseText("x = 1;", "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0"));
        // The product compiles to MUL where the section says ADD, and the other five instructions
        // agree. The report thus has exactly one difference, at index 2.
        dir.Write("suite/b_fail.velk",
                  TestCaseText("y = 2 * z;",
                               "PUSHINT 2; PUSHVAR \"z\"; ADD; ASS \"y\"; POP 1; RETURN 0"));
        dir.Write("suite/c_abort.velk", TestCaseText("y = ;", "RETURN 0"));
        // Puts the note about 1 skipped subfolder at the end of an unfiltered report. The name
        // matches neither glob of the filter test, so the note is absent there.
        dir.Mkdir("suite/folder_is_skipped");
    }
};

}  // namespace

struct StatusCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *err;  // standard error, exactly
};

// Makes googletest print the row's name instead of its raw bytes. It is found through the
// argument's type, so it must stay in the namespace of StatusCase.
void PrintTo(const StatusCase &c, std::ostream *os)
{
    *os << c.name;
}

class CheckStatus : public ::testing::TestWithParam<StatusCase> {};

// Status 0 means that all selected cases passed, 1 that some case failed or aborted, and 2 that
// the request itself could not be carried out. A CI job can so tell a bad suite from a bad command
// line.
TEST_P(CheckStatus, TellsCiWhatHappened)
{
    RunResult run = RunVelk(GetParam().args);
    EXPECT_EQ(run.status, GetParam().status) << run.out << run.err;
    EXPECT_EQ(run.err, GetParam().err);
}

// Rows differ in what stops them. A wrong command line adds a "Try ..." line, while a path that
// cannot be used gives its reason alone. When no glob matches anything, a single message joins the
// globs with "or" and the status is 2.
INSTANTIATE_TEST_SUITE_P(
    Runs, CheckStatus,
    ::testing::Values(
        StatusCase{"all_pass", {"check", EXAMPLES + "/suite"}, 0, ""},
        StatusCase{"failures", {"check", EXAMPLES + "/broken"}, 1, ""},
        StatusCase{"one_aborted_file", {"check", EXAMPLES + "/broken/aborted_parse.velk"}, 1, ""},
        StatusCase{"one_failed_among_passes",
                   {"check", EXAMPLES + "/suite", EXAMPLES + "/broken/failed_wrong_opcode.velk"},
                   1,
                   ""},
        StatusCase{"filtered_to_passes", {"check", "--filter=f*", EXAMPLES + "/suite"}, 0, ""},
        StatusCase{"no_suite",
                   {"check"},
                   2,
                   "velk: 'velk check' needs at least one SUITE\n"
                   "Try 'velk check --help' for more information.\n"},
        // Before a command is known, the overview's help is the one to read.
        StatusCase{"unknown_command",
                   {"build", "x"},
                   2,
                   "velk: unknown command 'build'\n"
                   "Try 'velk --help' for more information.\n"},
        StatusCase{"bad_option",
                   {"check", "--jobs=many", "x"},
                   2,
                   "velk: invalid value 'many' for --jobs: expected a whole number from 1 to 1024\n"
                   "Try 'velk check --help' for more information.\n"},
        StatusCase{"missing_suite",
                   {"check", "/nonexistent/suite"},
                   2,
                   "velk: cannot open '/nonexistent/suite' (No such file or directory)\n"},
        StatusCase{"not_a_file",
                   {"check", "/dev/null"},
                   2,
                   "velk: '/dev/null' is neither a folder nor a regular file\n"},
        StatusCase{"filter_matches_nothing",
                   {"check", "--filter=*.txt", "--filter", "z*", EXAMPLES + "/suite"},
                   2,
                   "velk: --filter '*.txt' or --filter 'z*' matches no case\n"},
        StatusCase{"unwritable_report",
                   {"check", "--format=junit=/nonexistent/r.xml", EXAMPLES + "/suite"},
                   2,
                   "velk: cannot write the JUnit report: cannot create a file in '/nonexistent/' "
                   "(No such file or directory)\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Check, ReportsEveryCaseInNameOrderWithTheViewOfEachFailure)
{
    MixedSuite suite;
    RunResult run = RunVelk({"check", suite.path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    const std::string &p = suite.path;
    EXPECT_EQ(
        run.out,
        "PASS  " + p +
            "/a_pass.velk\n"
            "FAIL  " +
            p +
            "/b_fail.velk\n"
            "    Instructions at index 2 have different opcodes (\"MUL\" != \"ADD\")\n"
            "          compiled (#source)   expected (#bytecode)\n"
            "      0 0 PUSHINT 2            PUSHINT 2\n"
            "      1 1 PUSHVAR \"z\"          PUSHVAR \"z\"\n"
            "    > 2 2 MUL                  ADD\n"
            "            source   2 | y = 2 * z;\n"
            "                       |     ^~~~~\n"
            "            bytecode 4 | PUSHINT 2; PUSHVAR \"z\"; ADD; ASS \"y\"; POP 1; RETURN 0\n"
            "                       |                         ^~~\n"
            "      3 3 ASS \"y\"              ASS \"y\"\n"
            "      4 4 POP 1                POP 1\n"
            "      5 5 RETURN 0             RETURN 0\n"
            "\n"
            "ABORT " +
            p +
            "/c_abort.velk\n"
            "    " +
            p +
            "/c_abort.velk:2:5: Internal Error :: Unexpected token \";\" where a primary "
            "expression was expected.\n"
            "    2 | y = ;\n"
            "      |     ^\n"
            "    hint: to expect this diagnostic, empty #bytecode and end line 2 with: #~ Internal "
            "Error :: Unexpected token \";\" where a primary expression was expected.\n"
            "\n"
            "3 cases: 1 passed, 1 failed, 1 aborted\n"
            "note: skipped 1 subfolder (-r runs the cases in subfolders)\n");
}

TEST(Check, QuietPrintsOnlyFailuresAndTheSummary)
{
    MixedSuite suite;
    RunResult all = RunVelk({"check", suite.path});
    RunResult quiet = RunVelk({"check", "--quiet", suite.path});
    EXPECT_EQ(quiet.status, 1);
    std::string pass_line = "PASS  " + suite.path + "/a_pass.velk\n";
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // output begins with the line. It must hold before substr cuts that many characters off.
    ASSERT_EQ(all.out.rfind(pass_line, 0), 0u);
    // The one passing case sorts first, so removing its line from the full report leaves what
    // --quiet should print, details and notes included.
    EXPECT_EQ(quiet.out, all.out.substr(pass_line.size()));

    RunResult passing = RunVelk({"check", "-q", EXAMPLES + "/suite"});
    // The number is that of the cases in examples/suite: adding or removing one there means
    // changing it here. The exact text also requires that the folder holds nothing that would add
    // a note about skipped entries.
    EXPECT_EQ(passing.out, "23 cases: 23 passed, 0 failed, 0 aborted\n");
}

TEST(Check, FilterMatchesFileNamesAndAnyGlobSelects)
{
    MixedSuite suite;
    // Gives the option once as two words and once with "=", and both globs count. a_* selects
    // a_pass.velk, *abort* selects c_abort.velk, and b_fail.velk matches neither and is left out.
    RunResult run = RunVelk({"check", "--filter", "a_*", "--filter=*abort*", suite.path});
    EXPECT_EQ(
        run.out,
        "PASS  " + suite.path + "/a_pass.velk\nABORT " + suite.path + "/c_abort.velk\n    " +
            suite.path +
            "/c_abort.velk:2:5: Internal Error :: Unexpected token \";\" "
            "where a primary expression was expected.\n"
            "    2 | y = ;\n"
            "      |     ^\n"
            "    hint: to expect this diagnostic, empty #bytecode and end line 2 with: #~ Internal "
            "Error :: Unexpected token \";\" where a primary expression was expected.\n"
            "\n"
            "2 cases: 1 passed, 0 failed, 1 aborted\n");
    // The glob sees the file name, not the folder; a glob that selects
    // nothing is an error, not a run of no case.
    RunResult none = RunVelk({"check", "--filter=suite*", suite.path});
    // The folder is itself called suite, so a glob tried on the whole path or on the folder's name
    // could have selected cases here.
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "velk: --filter 'suite*' matches no case\n");
    EXPECT_EQ(none.status, 2);
}

// Entries that are not run are counted under the summary, --quiet or not;
// only those whose name the globs select count.
TEST(Check, NotesTheEntriesItSkipped)
{
    TempDir dir;
    std::string path = dir.Mkdir("suite");
    dir.Write("suite/a.velk", TestCaseText("x = 1;", "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0"));
    dir.Mkdir("suite/sub1");
    // A folder with the ending of a case: it matches *.velk, so that row still counts one
    // subfolder, but it must not be run.
    dir.Mkdir("suite/sub2.velk");
    // The link leads to a case that passes, yet it is counted as not regular: inside a folder the
    // entry itself decides, not what it points to.
    dir.Symlink(path + "/a.velk", "suite/link.velk");
    // Opening a pipe that has no writer blocks, so a check that tried to read this entry would
    // hang instead of reporting a wrong count.
    dir.Fifo("suite/pipe");
    struct NoteCase {
        std::vector<std::string> filters;
        std::string note;
    };
    // Without a filter both folders count, and so do link.velk and pipe. *.velk keeps sub2.velk
    // and link.velk, [ap]* keeps only pipe, and a* keeps none of them. Every row also selects
    // a.velk, so the summary line stays the same.
    const NoteCase cases[] = {
        {{},
         "note: skipped 2 subfolders (-r runs the cases in subfolders)\n"
         "note: skipped 2 entries that are not regular files (only regular files run)\n"},
        {{"--filter=*.velk"},
         "note: skipped 1 subfolder (-r runs the cases in subfolders)\n"
         "note: skipped 1 entry that is not a regular file (only regular files run)\n"},
        {{"--filter=[ap]*"},
         "note: skipped 1 entry that is not a regular file (only regular files run)\n"},
        {{"--filter=a*"}, ""},
    };
    for (const NoteCase &c : cases) {
        std::vector<std::string> args = {"check", "-q"};
        args.insert(args.end(), c.filters.begin(), c.filters.end());
        args.push_back(path);
        RunResult run = RunVelk(args);
        SCOPED_TRACE(c.filters.empty() ? "no filter" : c.filters[0]);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "1 case: 1 passed, 0 failed, 0 aborted\n" + c.note);
    }
}

// A report that cannot be written stops the run before its first case, so
// that a long run is not wasted; a report that can leaves nothing beside it.
TEST(Check, ChecksTheReportPathBeforeRunning)
{
    TempDir dir;
    // Resolves links in the temporary folder's path, so that the expected message has the right
    // spelling whether or not the program resolves them itself.
    std::string folder = std::filesystem::canonical(dir.Mkdir("reports")).string();
    struct ReportCase {
        std::string path;
        std::string err;
    };
    // Two ways for a report to be impossible: its folder does not exist, or the path names a
    // folder, which a file cannot replace.
    const ReportCase cases[] = {
        {"/nonexistent/r.xml",
         "velk: cannot write the JUnit report: cannot create a file in '/nonexistent/' (No such "
         "file or directory)\n"},
        {folder,
         "velk: cannot write the JUnit report: cannot replace '" + folder + "' (Is a directory)\n"},
    };
    for (const ReportCase &c : cases) {
        SCOPED_TRACE(c.path);
        RunResult run = RunVelk({"check", "--format=junit=" + c.path, EXAMPLES + "/broken"});
        EXPECT_EQ(run.status, 2);
        // The broken suite would print failures and exit with 1, so empty output together with
        // status 2 shows that no case was reported.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
    RunResult run = RunVelk({"check", "--format=junit=" + folder + "/r.xml", EXAMPLES + "/broken"});
    // The 1 comes from the failing cases of the suite; a problem with the report would give 2, as
    // in the rows above.
    EXPECT_EQ(run.status, 1);
    // The listing includes the two dot entries, so 3 leaves room for the report alone and a
    // leftover temporary file would make it 4.
    EXPECT_EQ(velk_test::ListingOrder(folder).size(), 3u) << "., .. and r.xml";
    // The report keeps the rules of the JUnit schema (tests/cli/junit_rules.py).
    RunResult rules = velk_test::RunProgram(
        "/usr/bin/env",
        {"env", "python3", std::string(VELK_SOURCE_DIR) + "/tests/cli/junit_rules.py",
         folder + "/r.xml"});
    // The verdict is the script's exit status. The test needs a python3 that env can find, as env
    // also exits with a non-zero status when there is none.
    EXPECT_EQ(rules.status, 0) << rules.err;
}

// Control bytes in file names reach neither the terminal nor the log raw.
TEST(Check, EscapesControlBytesInFileNames)
{
    TempDir dir;
    std::string path = dir.Mkdir("suite");
    // ESC [2J is the sequence that clears a terminal. This case fails and can be rewritten, while
    // the next one holds a quote in a string that bytecode text cannot express, so together they
    // put a raw name into the "rewrote" and the "not rewritten" lines.
    dir.Write("suite/a\x1b[2Jb.velk", TestCaseText("x;", "RETURN 0"));
    dir.Write("suite/q\x01.velk", TestCaseText("x = '\"';", "RETURN 0"));
    // With colour off, an escape byte in the output can only have come from a file name.
    RunResult run = RunVelk({"check", "--bless", "--color=never", path});
    EXPECT_EQ(run.out.find_first_of("\x1b\x01"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("FAIL  " + path + "/a\\x1b[2Jb.velk\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("    rewrote " + path + "/a\\x1b[2Jb.velk\n"), std::string::npos);
    EXPECT_NE(run.out.find("    not rewritten: " + path + "/q\\x01.velk:2:5: "), std::string::npos);

    RunResult missing = RunVelk({"check", path + "/gone\x1b"});
    EXPECT_EQ(missing.err,
              "velk: cannot open '" + path + "/gone\\x1b' (No such file or directory)\n");
    RunResult compile = RunVelk({"compile", dir.Write("c\x07.velk", "y = ;")});
    EXPECT_EQ(compile.err.rfind(dir.path() + "/c\\x07.velk:1:5: ", 0), 0u) << compile.err;
}

// A suite large enough for the jobs to overlap, with every kind of result,
// named so that the listing order is not the name order.
TEST(Check, ManyJobsPrintWhatOneJobPrints)
{
    TempDir dir;
    std::string path = dir.Mkdir("suite");
    for (int i = 0; i < 160; i++) {
        std::string source = ProgramGenerator(1000 + i).Program(4);
        std::string bytecode;
        // Written beside suite/ and overwritten in each round, so it never becomes a case of the
        // suite.
        RunResult listing = RunVelk({"compile", dir.Write("p.velk", source)});
        // A program that does not compile has no listing to use. Any bytecode will do then, since
        // its source already stops the case.
        bytecode = listing.status == 0 ? listing.out : "RETURN 0";
        // The two changes are independent: i = 16 leaves 1 when divided by 5 and 2 when divided by
        // 7, so that case gets both.
        if (i % 5 == 1) bytecode = "PUSHNNE;\n" + bytecode;  // fails
        if (i % 7 == 2) bytecode += "\nNOSUCH";              // aborts
        // 37 and 160 share no factor, so the 160 products give each number from 0 to 159 once and
        // no file overwrites another. The files are created as 0, 37, 74, 111, 148, 25 and so on,
        // far from name order.
        dir.Write("suite/" + std::to_string((i * 37) % 160) + "_case.velk",
                  TestCaseText(source, bytecode));
    }
    RunResult one = RunVelk({"check", "--jobs", "1", path});
    EXPECT_EQ(one.status, 1);
    // Cases go out in batches whose size depends on the jobs: one case, two
    // and several at a time.
    for (const char *jobs : {"2", "3", "8", "100"}) {
        RunResult many = RunVelk({"check", "--jobs", jobs, path});
        EXPECT_EQ(many.status, 1) << jobs;
        // Only the order in which cases finish may depend on the jobs, so the output must match
        // byte for byte.
        EXPECT_EQ(many.out, one.out) << jobs;
    }
    // At the failure limit the reports of cases run ahead are dropped.
    RunResult limited_one = RunVelk({"check", "--jobs=1", "--max-failures=5", path});
    RunResult limited_many = RunVelk({"check", "--jobs=8", "--max-failures=5", path});
    // Shows that the limit really cut the run short; otherwise the next comparison would only
    // repeat the one above.
    EXPECT_LT(limited_one.out.size(), one.out.size());
    EXPECT_EQ(limited_many.out, limited_one.out);
    // The sources are generated, so this and the next line make sure that the compared reports
    // hold both kinds of bad result.
    EXPECT_NE(one.out.find("FAIL "), std::string::npos);
    EXPECT_NE(one.out.find("ABORT"), std::string::npos);
    // Cases appear sorted by name: "0_case", "100_case", "101_case", ...
    EXPECT_LT(one.out.find("/0_case.velk"), one.out.find("/100_case.velk"));
    // Names compare as text, not as numbers: "100" and "11" differ at the second character, where
    // 0 comes before 1.
    EXPECT_LT(one.out.find("/100_case.velk"), one.out.find("/11_case.velk"));
    EXPECT_NE(one.out.find("160 cases: "), std::string::npos);
}

// Enough cases that, on several jobs, they start while the folder is
// still being listed, in the order the system lists them: the reports are
// the ones one job prints, in path order, for every run that starts that
// way (-q too) and for those that do not (a failure limit).
TEST(Check, CasesStartedWhileListingPrintWhatOneJobPrints)
{
    TempDir dir;
    std::string path = dir.Mkdir("suite");
    for (int i = 0; i < 1500; i++) {
        std::string bytecode = "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0";
        // Remainder 3 by 97 gives 16 failing cases, and remainder 5 by 211 gives 8 aborting ones.
        // No i below 1500 meets both conditions.
        if (i % 97 == 3) bytecode = "PUSHINT 2; ASS \"x\"; POP 1; RETURN 0";  // fails
        if (i % 211 == 5) bytecode += "\nNOSUCH";                             // aborts
        // 7 shares no factor with 1500, so every number from 0 to 1499 is used once, in an order
        // that differs from both creation and path order.
        dir.Write("suite/case" + std::to_string(i * 7 % 1500) + ".velk",
                  TestCaseText("x = 1;", bytecode));
    }
    for (const std::vector<std::string> &extra :
         std::vector<std::vector<std::string>>{{}, {"-q"}, {"--max-failures=4"}}) {
        std::vector<std::string> args = {"check"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(path);
        std::vector<std::string> one_job = args;
        // Goes in right after "check", so the options stay before the path and the two command
        // lines differ in the jobs alone.
        one_job.insert(one_job.begin() + 1, "--jobs=1");
        RunResult one = RunVelk(one_job);
        EXPECT_EQ(one.status, 1);
        EXPECT_NE(one.out.find("FAIL "), std::string::npos);
        // This must hold for --max-failures=4 as well. In path order the first four bad cases are
        // case1095 (failed), case12 (aborted), case1206 and case1237 (both failed), so one abort
        // falls within the limit. Other numbers in the loop above could move it out.
        EXPECT_NE(one.out.find("ABORT"), std::string::npos);
        for (const char *jobs : {"--jobs=2", "--jobs=5", "--jobs=64"}) {
            std::vector<std::string> many = args;
            many.insert(many.begin() + 1, jobs);
            RunResult run = RunVelk(many);
            SCOPED_TRACE(std::string(jobs) + " " + (extra.empty() ? "" : extra[0]));
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, one.out);
            EXPECT_EQ(run.err, one.err);
        }
    }
}

// velk check reads a case file with plain system calls and leaves every
// other file to the library's loader: whichever reads it, each file gets
// the verdict velk-test gives it, with the message that velk-test prints.
TEST(Check, ReadsEveryCaseFileAsVelkTestDoes)
{
    auto has = [](const std::string &text, const std::string &part) {
        return text.find(part) != std::string::npos;
    };
    std::string big_source;
    while (big_source.size() < 6000) big_source += "x = 1;\n";
    // The loop above stops at 6006 characters, which is 858 lines of 7. The listing needs one line
    // for each statement and a single RETURN 0 at the end, so that this case passes.
    std::string big_bytecode;
    for (size_t i = 0; i < big_source.size() / 7; i++)
        big_bytecode += "PUSHINT 1; ASS \"x\"; POP 1;\n";
    big_bytecode += "RETURN 0\n";
    // No verdict is written in the table, as each comes from velk-test itself. The zero byte case
    // gives its length 7 explicitly, because a string built from the literal alone would end
    // before the zero.
    struct FileCase {
        const char *name;
        std::string text;
    } files[] = {
        {"plain", TestCaseText("x = 1;", "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0")},
        {"larger_than_a_page", TestCaseText(big_source, big_bytecode)},
        {"zero_byte",
         TestCaseText(std::string("x = 1;\0", 7), "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0")},
        {"empty", ""},
        {"no_sections", "x = 1;\n"},
    };
    for (const FileCase &file : files) {
        // A new folder for each file, so that velk-test, which is given the whole folder, reports
        // on this file only.
        TempDir dir;
        std::string suite = dir.Mkdir("suite");
        dir.Write(std::string("suite/") + file.name, file.text);
        RunResult runner = velk_test::RunVelkTest({suite + "/"});
        RunResult check = RunVelk({"check", suite});
        // A file with neither a passed nor a failed line counts as aborted. The blank inside "PASS
        // " and "FAIL " pads them to the width of "ABORT", so that one more blank gives the result
        // line of velk check.
        std::string verdict = has(runner.out, velk_test::PassedLine(file.name))   ? "PASS "
                              : has(runner.out, velk_test::FailedLine(file.name)) ? "FAIL "
                                                                                  : "ABORT";
        EXPECT_TRUE(has(check.out, verdict + " " + suite + "/" + file.name + "\n"))
            << file.name << ":\n"
            << check.out << runner.out;
        // An aborted case is stopped by what stops it in velk-test, whose
        // report on standard error is headed in red.
        size_t heading = runner.err.find("\x1b[0;31m");
        // If there is no red heading, this search starts at npos and finds nothing either, so the
        // single assertion below covers both.
        size_t heading_end = runner.err.find("\x1b[0m :: ", heading);
        if (verdict == "ABORT") {
            ASSERT_NE(heading_end, std::string::npos) << file.name << ": " << runner.err;
            // Steps over the 7 characters of the colour code: ESC, "[", "0", ";", "3", "1" and
            // "m".
            heading += 7;
            // Puts the heading between the separators that velk check prints round it, as in "2:5:
            // Internal Error :: ", so that a match elsewhere in the details does not count.
            std::string said = ": " + runner.err.substr(heading, heading_end - heading) + " :: ";
            EXPECT_TRUE(has(check.out, said)) << file.name << ": " << said << "\n" << check.out;
        }
    }
}

struct ColourCase {
    const char *name;
    const char *no_color;  // NO_COLOR, or null for unset
    std::vector<std::string> options;
    bool coloured;
};

void PrintTo(const ColourCase &c, std::ostream *os)
{
    *os << c.name;
}

class CheckColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(CheckColour, ColoursOnlyWhenAskedOrOnATerminal)
{
    // Set before the run so that the program sees it. The null rows matter too: a NO_COLOR in the
    // environment of whoever runs the tests would otherwise decide the result.
    ScopedEnv env("NO_COLOR", GetParam().no_color);
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    args.push_back(EXAMPLES + "/broken");
    RunResult run = RunVelk(args);
    bool has_escape = run.out.find('\033') != std::string::npos;
    EXPECT_EQ(has_escape, GetParam().coloured);
    if (GetParam().coloured) {
        // The codes surround the padded word, so "FAIL " keeps its blank inside the colour and the
        // columns stay aligned.
        EXPECT_NE(run.out.find("\033[0;33mFAIL \033[0m "), std::string::npos);
        EXPECT_NE(run.out.find("\033[0;31mABORT\033[0m "), std::string::npos);
        // Colour may only add codes: with them removed, the report must equal the one printed
        // without colour. NO_COLOR is still set as above for this second run, where --color=never
        // decides.
        EXPECT_EQ(velk_test::StripColours(run.out),
                  RunVelk({"check", "--color=never", EXAMPLES + "/broken"}).out);
    }
}

// Standard output is a pipe in every case: auto means no colour.
INSTANTIATE_TEST_SUITE_P(Settings, CheckColour,
                         ::testing::Values(ColourCase{"auto_on_a_pipe", nullptr, {}, false},
                                           ColourCase{"no_color", "1", {}, false},
                                           ColourCase{"always", nullptr, {"--color=always"}, true},
                                           ColourCase{
                                               "always_beats_no_color", "1", {"--color"}, true},
                                           ColourCase{"never", nullptr, {"--color=never"}, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CheckColour, AutoColoursATerminalUnlessNoColorIsSet)
{
    int status = 0;
    {
        // The inner blocks keep the two settings apart, so each holds for one run only.
        ScopedEnv env("NO_COLOR", nullptr);
        std::string out = RunVelkOnTerminal({"check", EXAMPLES + "/broken"}, &status);
        EXPECT_EQ(status, 1);
        EXPECT_NE(out.find("\033[0;33mFAIL \033[0m "), std::string::npos) << out;
    }
    {
        ScopedEnv env("NO_COLOR", "yes");
        std::string out = RunVelkOnTerminal({"check", EXAMPLES + "/broken"}, &status);
        // Looks for the plain word first, so that an empty output cannot pass the check for no
        // escape.
        EXPECT_NE(out.find("FAIL "), std::string::npos);
        EXPECT_EQ(out.find('\033'), std::string::npos) << out;
    }
    // Usage errors on a terminal: the "velk:" of standard error is red.
    ScopedEnv env("NO_COLOR", nullptr);
    // The terminal receives the error message too, so it is in the returned text. Nothing is
    // printed before it, and the check below can ask for it at the very start.
    std::string err = RunVelkOnTerminal({"check"}, &status);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err.rfind("\033[0;31mvelk:\033[0m 'velk check' needs at least one SUITE", 0), 0u)
        << err;
}
