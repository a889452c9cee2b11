// Cases marked as expected to fail: XFAIL while they fail, XPASS once they
// pass, never blessed; a marker is a comment of the #source section only.
#include <gtest/gtest.h>

#include <string>

#include "cli.h"
#include "cli/report/xfail.h"
#include "test/testcase.h"

using namespace velk;

using namespace velk_cli_test;
using velk_test::TestCaseText;

namespace {

// One row of the marker table. The line and reason are compared just where found is true, so the
// rows without a marker leave them at 0 and "".
struct MarkerCase {
    const char *name;
    std::string text;  // a whole case file
    bool found;
    long line;
    std::string reason;
    // Xfail_MayHold, the test before a passing case's model is built: true
    // wherever a marker is found, and false only for a #source section
    // without the marker's word.
    bool may_hold = true;
};

class XfailMarkers : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(XfailMarkers, AreCommentsOfTheSourceSection)
{
    const MarkerCase &c = GetParam();
    TestCaseSections sections;
    Error error;
    Error_Init(&error);
    ASSERT_TRUE(splitTestCaseText(c.text.data(), c.text.size(), &sections, &error));
    Error_Free(&error);
    CaseModel model;
    // Xfail_Find reads this model, built from the text in memory. Xfail_MayHold takes a CaseRun,
    // which is made from a path, so the same text is also written to a file below.
    CaseModel_Build(c.text, sections, nullptr, nullptr, &model);
    XfailMarker marker;
    EXPECT_EQ(Xfail_Find(model, &marker), c.found);
    TempDir dir;
    std::string path = dir.Write("x.velk", c.text);
    CaseRun run;
    CaseRun_Execute(path.c_str(), &run);
    // True does not promise a marker: in_a_string expects true although Xfail_Find finds nothing,
    // because the word stands in the section. False has to be certain.
    EXPECT_EQ(Xfail_MayHold(run), c.may_hold);
    CaseRun_Release(&run);
    if (!c.found) return;
    EXPECT_EQ(marker.line, c.line);
    EXPECT_EQ(marker.reason, c.reason);
}

// The row names become test names, so gtest needs them unique and free of spaces. In after_code
// the two blanks after the colon and the trailing " \r" are no part of the reason, which is "bug
// 12".
INSTANTIATE_TEST_SUITE_P(
    Texts, XfailMarkers,
    ::testing::Values(
        MarkerCase{"own_line", "#source\n# XFAIL: no text for 1.7\nx = 1.7;\n#bytecode\n", true, 2,
                   "no text for 1.7"},
        MarkerCase{"after_code", "#source\nx = 1;\ny = 2;\t#XFAIL:  bug 12 \r\n#bytecode\n", true,
                   3, "bug 12"},
        MarkerCase{"no_reason", "#source\n#  XFAIL:\nx;\n#bytecode\n", true, 2, ""},
        MarkerCase{"in_a_string", "#source\ns = '# XFAIL: no';\n#bytecode\n", false, 0, ""},
        MarkerCase{"without_colon", "#source\n# XFAILS here\nx;\n#bytecode\n", false, 0, ""},
        MarkerCase{"an_annotation", "#source\nx = (1;  #~ XFAIL: Missing\n#bytecode\n", false, 0,
                   ""},
        MarkerCase{"in_the_bytecode", "#source\nx;\n#bytecode\n# XFAIL: not here\n", false, 0, "",
                   false},
        MarkerCase{"none", "#source\nx = 1;  # XFAI L:\n#bytecode\n", false, 0, "", false}),
    [](const ::testing::TestParamInfo<MarkerCase> &info) { return std::string(info.param.name); });

// A suite of marked cases: one that fails, one that aborts, one that passes,
// and one whose marker gives no reason.
struct MarkedSuite {
    TempDir dir;
    // Initialised after dir, which is declared first: Mkdir needs the temporary directory, and the
    // writes in the constructor need "suite" to exist.
    std::string path = dir.Mkdir("suite");
    MarkedSuite()
    {
        // The source assigns 2 while the listing pushes 1, so the two cannot agree.
        dir.Write("suite/a_fails.velk", TestCaseText("# XFAIL: known codegen bug\nx = 2;",
                                                     "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0"));
        // The parenthesis is never closed, so the source does not parse, whatever the listing
        // says.
        dir.Write("suite/b_aborts.velk", TestCaseText("x = (1;  # XFAIL: parser bug", "RETURN 0"));
        dir.Write("suite/c_passes.velk", TestCaseText("x = 1;  # XFAIL: fixed since",
                                                      "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0"));
        // The listing is wrong for "x = 1;" too, yet the report expected for this case names the
        // missing reason and no mismatch.
        dir.Write("suite/d_no_reason.velk", TestCaseText("# XFAIL:\nx = 1;", "RETURN 0"));
    }
};

TEST(Xfail, ExpectedFailuresPassAndUnexpectedPassesFail)
{
    MarkedSuite suite;
    RunResult run = RunVelk({"check", "-j2", suite.path});
    // The unexpected pass and the marker without a reason make up the "2 failed" of the summary
    // and give status 1. The parse failure of b counts as expected, so the aborted count stays 0.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    const std::string &s = suite.path;
    EXPECT_EQ(run.out, "XFAIL " + s + "/a_fails.velk\n    expected to fail: known codegen bug\n" +
                           "XFAIL " + s + "/b_aborts.velk\n    expected to fail: parser bug\n" +
                           "XPASS " + s +
                           "/c_passes.velk\n    passed, but is marked as expected to fail (line "
                           "2: fixed since): remove the marker\n\n" +
                           "FAIL  " + s +
                           "/d_no_reason.velk\n    the XFAIL marker on line 2 gives no reason: "
                           "write '# XFAIL: WHY'\n\n" +
                           "4 cases: 0 passed, 2 failed, 0 aborted, 2 expected to fail\n");
    // The filter keeps a_fails and b_aborts, both expected failures, so the status is 0, and with
    // -q the summary line is the whole output.
    RunResult quiet = RunVelk({"check", "-q", "--filter=[ab]*", suite.path});
    EXPECT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_EQ(quiet.out, "2 cases: 0 passed, 0 failed, 0 aborted, 2 expected to fail\n");
}

TEST(Xfail, BlessLeavesMarkedCasesAlone)
{
    MarkedSuite suite;
    std::string before = ReadFile(suite.path + "/a_fails.velk");
    RunResult run = RunVelk({"check", "--bless", "--filter=a*", suite.path});
    // A differing listing is what a bless would otherwise replace, so the unchanged bytes show
    // that the marker held it back.
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(ReadFile(suite.path + "/a_fails.velk"), before);
    EXPECT_EQ(run.out.find("rewrote"), std::string::npos) << run.out;
}

// A marked case that fails (no reason given) is left alone too, and says so
// as every failed case under --bless does.
TEST(Xfail, BlessSaysWhyAFailedMarkedCaseIsLeft)
{
    MarkedSuite suite;
    std::string before = ReadFile(suite.path + "/d_no_reason.velk");
    // Ends in a newline of its own, and the searches below add another, so they also require the
    // blank line after the report.
    const std::string why =
        "the case is marked as expected to fail (line 2), and a bless leaves "
        "such a case alone\n";
    RunResult blessed = RunVelk({"check", "--bless", "--filter=d*", suite.path});
    EXPECT_EQ(blessed.status, 1) << blessed.out;
    EXPECT_NE(blessed.out.find("    not rewritten: " + why + "\n"), std::string::npos)
        << blessed.out;
    RunResult dry = RunVelk({"check", "--bless", "--dry-run", "--filter=d*", suite.path});
    EXPECT_NE(dry.out.find("    would not rewrite: " + why + "\n"), std::string::npos) << dry.out;
    // Read once after both runs, so it covers the real bless as well as the dry one.
    EXPECT_EQ(ReadFile(suite.path + "/d_no_reason.velk"), before);
}

TEST(Xfail, VelkTestKnowsNothingOfTheMarker)
{
    MarkedSuite suite;
    // A directory with a copy of this one case, so that "Failed" in the output can come from no
    // other case of the suite.
    std::string one = suite.dir.Mkdir("one");
    suite.dir.Write("one/a_fails.velk", ReadFile(suite.path + "/a_fails.velk"));
    RunResult run = velk_test::RunProgram(VELK_TEST_BINARY, {VELK_TEST_BINARY, one});
    EXPECT_NE(run.out.find("Failed"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("XFAIL"), std::string::npos) << run.out;
}

}  // namespace
