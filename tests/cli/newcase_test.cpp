// velk new: the test case it prints for a source file, and that case
// passing velk check as it is.
#include "cli/bless/newcase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"

using namespace velk;

using namespace velk::cli;

using namespace velk_cli_test;

namespace {

// One row drives one run of velk new with no options, so whatever it makes goes to standard
// output. A row with status 0 says more than its two texts: its printed case must also pass velk
// check.
struct NewCase {
    const char *name;
    std::string source;  // the file's text
    int status;
    std::string out;  // standard output, exactly
    std::string err;  // standard error, exactly ("NAME" stands for the file's path)
};

class VelkNew : public ::testing::TestWithParam<NewCase> {};

TEST_P(VelkNew, PrintsACaseThatPasses)
{
    // The temporary directory has a new path in each run, so a row cannot spell out the path its
    // diagnostics will carry. The expected text is completed here, once the source has been
    // written and its path is known.
    const NewCase &c = GetParam();
    TempDir dir;
    std::string path = dir.Write("prog.vs", c.source);
    RunResult run = RunVelk({"new", path});
    std::string err = Replaced(c.err, "NAME", path);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, err);
    // A refused source prints no case, so there is nothing to hand to velk check.
    if (c.status != 0) return;
    // The printed case gets a directory of its own, so that the suite checked below holds this one
    // case and not prog.vs beside it.
    dir.Mkdir("cases");
    dir.Write("cases/prog.velk", run.out);
    RunResult check = RunVelk({"check", dir / "cases"});
    EXPECT_EQ(check.status, 0) << check.out;
}

// The text is "#source", the source, an empty line, "#bytecode" and the listing, in the source's
// own line ending: a source ending in a lone carriage return gets carriage returns throughout, and
// the empty source falls back to line feeds. "x = 1;" without a final line feed gains one before
// the empty line, so it gives the same shape as a terminated source. In directive_inside, '#' is
// the tenth character of the line, hence 1:10, and the nine marks underline "#bytecode" although
// it sits inside a string.
INSTANTIATE_TEST_SUITE_P(
    Sources, VelkNew,
    ::testing::Values(
        NewCase{"with_a_jump", "# counts\nwhile i: i = i - 1;\n", 0,
                "#source\n# counts\nwhile i: i = i - 1;\n\n#bytecode\n"
                "L0:\n    PUSHVAR \"i\";\n    JUMPIFNOTANDPOP L1;\n    PUSHVAR \"i\";\n"
                "    PUSHINT 1;\n    SUB;\n    ASS \"i\";\n    POP 1;\n    JUMP L0;\n"
                "L1:\n    RETURN 0;\n",
                ""},
        NewCase{"no_final_line_feed", "x = 1;", 0,
                "#source\nx = 1;\n\n#bytecode\n    PUSHINT 1;\n    ASS \"x\";\n    POP 1;\n"
                "    RETURN 0;\n",
                ""},
        NewCase{"carriage_returns_alone", "x = 1;\r", 0,
                "#source\rx = 1;\r\r#bytecode\r    PUSHINT 1;\r    ASS \"x\";\r"
                "    POP 1;\r    RETURN 0;\r",
                ""},
        NewCase{"crlf_throughout", "x = 1;\r\n", 0,
                "#source\r\nx = 1;\r\n\r\n#bytecode\r\n    PUSHINT 1;\r\n    ASS \"x\";\r\n"
                "    POP 1;\r\n    RETURN 0;\r\n",
                ""},
        NewCase{"empty", "", 0, "#source\n\n#bytecode\n    RETURN 0;\n", ""},
        NewCase{"directive_inside", "s = 'see #bytecode';\n", 1, "",
                "NAME:1:10: Error :: A test case cannot hold this source: the directive here "
                "would end its #source section.\n"
                "1 | s = 'see #bytecode';\n"
                "  |          ^~~~~~~~~\n"},
        NewCase{"does_not_compile", "x = (1;\n", 1, "",
                "NAME:1:7: Parsing Error :: Missing \")\", after sub-expression.\n"
                "1 | x = (1;\n"
                "  |       ^\n"}),
    [](const ::testing::TestParamInfo<NewCase> &info) { return std::string(info.param.name); });

// The file member is compared byte for byte, and "OLD" in it is no placeholder: the test really
// writes those three letters before the run.
struct WrittenCase {
    const char *name;
    std::vector<std::string> options;  // before "-o FILE SOURCE"
    std::string source;
    int status;
    std::string file;  // what FILE holds after the run ("OLD": what it held before)
    std::string err;   // standard error, exactly ("NAME" stands for the source's path)
};

class VelkNewWrites : public ::testing::TestWithParam<WrittenCase> {};

// -o writes the case through the safe write, and nothing at all (the old
// file stays) when no case can be made.
TEST_P(VelkNewWrites, TheCaseOrNothing)
{
    const WrittenCase &c = GetParam();
    TempDir dir;
    std::string path = dir.Write("prog.vs", c.source);
    dir.Mkdir("cases");
    // The target exists before the run, so a refused source that emptied, removed or half wrote it
    // would be told apart from one that left it alone.
    std::string out = dir.Write("cases/prog.velk", "OLD");
    std::vector<std::string> args = {"new"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The row's options go between the command and -o, and the source comes last as the one
    // operand.
    args.insert(args.end(), {"-o", out, path});
    RunResult run = RunVelk(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    // With -o, standard output stays empty on success as well as on failure.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, Replaced(c.err, "NAME", path));
    EXPECT_EQ(ReadFile(out), c.file);
    // After a refusal the file still holds "OLD", which is no test case to check.
    if (c.status != 0) return;
    RunResult check = RunVelk({"check", dir / "cases"});
    EXPECT_EQ(check.status, 0) << check.out;
}

// The same message is expected in two places: after the position on standard error, and after the
// "#~" or "#~^" mark inside a written case.
const std::string MISSING_PAREN = "Parsing Error :: Missing \")\", after sub-expression.";

// In expected_diagnostic the error is on the second source line, so the annotation is appended
// there and the first line stays as it was. In the CRLF row the line already ends in "# why", so
// the annotation takes the next line with the same two-space indent, its '^' pointing one line up
// and its ending CRLF too. The last row shows the opposite refusal: a source that compiles has no
// diagnostic to expect, so the status is 1 and "OLD" remains.
INSTANTIATE_TEST_SUITE_P(
    Files, VelkNewWrites,
    ::testing::Values(
        WrittenCase{"passing_case",
                    {},
                    "x = 1;\n",
                    0,
                    "#source\nx = 1;\n\n#bytecode\n    PUSHINT 1;\n    ASS \"x\";\n    POP 1;\n"
                    "    RETURN 0;\n",
                    ""},
        WrittenCase{"failing_source_writes_nothing",
                    {},
                    "x = (1;\n",
                    1,
                    "OLD",
                    "NAME:1:7: " + MISSING_PAREN + "\n1 | x = (1;\n  |       ^\n"},
        // --expect-error: the annotation on the diagnostic's line, or on a
        // line after it when the line has a comment; #bytecode empty.
        WrittenCase{"expected_diagnostic",
                    {"--expect-error"},
                    "x = 1;\ny = (x;\n",
                    0,
                    "#source\nx = 1;\ny = (x; #~ " + MISSING_PAREN + "\n\n#bytecode\n",
                    ""},
        WrittenCase{
            "expected_diagnostic_crlf_and_a_comment",
            {"--expect-error"},
            "  y = (x; # why\r\n",
            0,
            "#source\r\n  y = (x; # why\r\n  #~^ " + MISSING_PAREN + "\r\n\r\n#bytecode\r\n",
            ""},
        WrittenCase{"expect_error_of_a_source_that_compiles",
                    {"--expect-error"},
                    "x = 1;\n",
                    1,
                    "OLD",
                    "velk: NAME compiles: --expect-error makes a case only of a source that "
                    "does not\n"}),
    [](const ::testing::TestParamInfo<WrittenCase> &info) { return std::string(info.param.name); });

// This plain test can share the name VelkNew with the fixture, because the parameterized tests are
// registered under Sources/VelkNew. Status 2 keeps a file that cannot be read apart from a source
// that cannot become a case, which gives 1.
TEST(VelkNew, UnreadableFileIsAUsageError)
{
    RunResult run = RunVelk({"new", "/nonexistent/prog.vs"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("/nonexistent/prog.vs"), std::string::npos) << run.err;
}

// The result is a zero-based offset into the text, or npos. "# sources" has a space after '#' and
// "#bytecodes" runs on past the directive's name, so neither counts. In "x; # #source" the second
// '#' is at offset 5, and being inside a comment does not hide it. The last line shows that the
// end of the text ends a directive's name too.
TEST(NewCaseFindDirective, OnlyDirectivesThatWouldEndTheSection)
{
    EXPECT_EQ(NewCase_FindDirective("# sources and #bytecodes\nx;"), std::string::npos);
    EXPECT_EQ(NewCase_FindDirective("x; # #source\n"), 5u);
    EXPECT_EQ(NewCase_FindDirective("#bytecode"), 0u);
}

}  // namespace
