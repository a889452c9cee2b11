// The case model seen through velk check: strings and comments known as the
// tokenizer reads them, the layout kept around annotations, and every line
// break ("\n", "\r\n", a lone "\r") one break in annotations, comments,
// diagnostics and bless.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"

using namespace velk;

using namespace velk_cli_test;

namespace {

struct ModelCase {
    const char *name;
    std::string file;                   // the case, written as t.velk
    std::vector<std::string> contains;  // in velk check's output
    std::string blessed;                // the file after --bless; empty: unchanged
};

void PrintTo(const ModelCase &c, std::ostream *os)
{
    *os << c.name;
}

class CaseModelCheck : public ::testing::TestWithParam<ModelCase> {};

TEST_P(CaseModelCheck, ReportsAndBlessesAsTheTokenizerReadsTheCase)
{
    const ModelCase &c = GetParam();
    TempDir dir;
    std::string path = dir.Write("t.velk", c.file);
    velk_test::RunOptions here;
    here.cwd = dir.path();
    RunResult check = RunVelk({"check", "t.velk"}, here);
    for (const std::string &part : c.contains)
        EXPECT_NE(check.out.find(part), std::string::npos) << part << "\n---\n" << check.out;
    // The view never prints a raw carriage return.
    EXPECT_EQ(check.out.find('\r'), std::string::npos) << check.out;

    RunVelk({"check", "--bless", "t.velk"}, here);
    std::string now = ReadFile(path);
    EXPECT_EQ(now, c.blessed.empty() ? c.file : c.blessed);
    if (!c.blessed.empty()) {
        RunResult again = RunVelk({"check", "t.velk"}, here);
        EXPECT_EQ(again.status, 0) << again.out;
    }
}

const std::string MISSING = "Parsing Error :: Missing \")\", after sub-expression.";
const std::string HIDES =
    "hint: a carriage return alone ends a line here, but a `#` comment runs to the next line "
    "feed: the comment on line ";

INSTANTIATE_TEST_SUITE_P(
    Defects, CaseModelCheck,
    ::testing::Values(
        // A line inside a string that starts with "#" is no comment: the
        // code ends after the string's close, on line 3.
        ModelCase{"hash_line_inside_a_string",
                  "#source\nx = 'a\n#b'\n#bytecode\n",
                  {"t.velk:3:4: Parsing Error :: Source ended right after an expression, where "
                   "a ';' was expected.\n    3 | #b'\n      |    ^\n"},
                  ""},
        ModelCase{"annotation_where_the_code_ends_after_a_string",
                  "#source\nx = 'a\n#b' #~ where a ';' was expected\n#bytecode\n",
                  {"PASS  "},
                  ""},
        // A comment after the last code is not code.
        ModelCase{"trailing_comment",
                  "#source\nx = [1, 2  # more to come\n#bytecode\n",
                  {"t.velk:2:10: Parsing Error :: Source ended inside a list literal.\n"},
                  ""},
        // The annotation on the directive's line goes, the directive's line
        // break stays.
        ModelCase{"annotation_on_the_directive_line",
                  "#source #~ wrong\nx = (1;\ny = 2;\n#bytecode\n",
                  {"expected: line 1: \"wrong\"", "got:      line 2: " + MISSING},
                  "#source\nx = (1; #~ " + MISSING + "\ny = 2;\n#bytecode\n"},
        // An indented annotation line is replaced in its own indentation.
        ModelCase{"indented_annotation_below",
                  "#source\n  #~v wrong\n  x = 1 2 + 'a\nb';\n#bytecode\n",
                  {"expected: line 3: \"wrong\""},
                  "#source\n  #~v Parsing Error :: Got token \"2\" where \";\" was expected.\n"
                  "  x = 1 2 + 'a\nb';\n#bytecode\n"}),
    [](const ::testing::TestParamInfo<ModelCase> &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    LineBreaks, CaseModelCheck,
    ::testing::Values(
        // The annotation ends at its line's break; a bless rewrites its text
        // alone and keeps every later line.
        ModelCase{"lone_cr_annotation_ends_at_its_line",
                  "#source\rx = 1;\ry = (x + 2; #~ wrong text\rz = 3;\rw = 4;\r#bytecode\r",
                  {"expected: line 3: \"wrong text\"", "got:      line 3: " + MISSING,
                   "t.velk:3:11: ", HIDES + "3 hides lines 4 to 5 from the compiler"},
                  "#source\rx = 1;\ry = (x + 2; #~ " + MISSING + "\rz = 3;\rw = 4;\r#bytecode\r"},
        ModelCase{"crlf_annotation_ends_at_its_line",
                  "#source\r\nx = 1;\r\ny = (x + 2; #~ wrong text\r\nz = 3;\r\n#bytecode\r\n",
                  {"expected: line 3: \"wrong text\""},
                  "#source\r\nx = 1;\r\ny = (x + 2; #~ " + MISSING + "\r\nz = 3;\r\n#bytecode\r\n"},
        // An annotation after a comment line is seen, so the case stays one
        // that expects a diagnostic: it is not blessed into a passing one.
        ModelCase{"lone_cr_annotation_after_a_comment_line",
                  "#source\r# note\r#~ Missing\rx = (1;\r#bytecode\r",
                  {"the source compiled, but a diagnostic was expected",
                   "expected: line 3:", HIDES + "2 hides lines 3 to 4 from the compiler"},
                  ""},
        // Diagnostics name their own line and show it alone.
        ModelCase{"lone_cr_diagnostic_line",
                  "#source\rx = 1;\ry = (2;\r#bytecode\r",
                  {"t.velk:3:7: " + MISSING + "\n    3 | y = (2;\n      |       ^\n"},
                  ""},
        // velk-test's compiler sees a comment to the end: velk says so, and
        // blesses what the compiler really makes.
        ModelCase{"lone_cr_comment_hides_lines",
                  "#source\r# note\rx = (1;\r#bytecode\r",
                  {"+ 0   RETURN 0", HIDES + "2 hides line 3 from the compiler"},
                  "#source\r# note\rx = (1;\r#bytecode\r    RETURN 0;\r"},
        ModelCase{"lone_cr_inside_a_line_feed_file",
                  "#source\nx = 1; # a\ry = (2;\n#bytecode\n",
                  {HIDES + "2 hides line 3 from the compiler"},
                  "#source\nx = 1; # a\ry = (2;\n#bytecode\n    PUSHINT 1;\n    ASS \"x\";\n"
                  "    POP 1;\n    RETURN 0;\n"},
        // A bless rewrites one statement and keeps the file's breaks.
        ModelCase{"lone_cr_bless_keeps_the_breaks",
                  "#source\rx = 1;\r#bytecode\rPUSHINT 2;\rASS \"x\";\rPOP 1;\rRETURN 0;\r",
                  {"bytecode 4 | PUSHINT 2;\n"},
                  "#source\rx = 1;\r#bytecode\rPUSHINT 1;\rASS \"x\";\rPOP 1;\rRETURN 0;\r"},
        ModelCase{"lone_cr_line_comment_keeps_later_code",
                  "#source\rx = 1; # one\r#bytecode\rRETURN 0;\r",
                  {"FAIL  "},
                  "#source\rx = 1; # one\r#bytecode\rPUSHINT 1;\rASS \"x\";\rPOP 1;\rRETURN 0;\r"}),
    [](const ::testing::TestParamInfo<ModelCase> &info) { return std::string(info.param.name); });

}  // namespace
