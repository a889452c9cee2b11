// Expected-diagnostic annotations: where they point, the verdict on an
// annotated case, and the annotation that --bless writes.
#include "cli/bless/expect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"

using namespace velk;

using namespace velk::cli;
using velk_cli_test::TextModel;

namespace {

// "LINE:TEXT" per annotation, "+" marking one on a line of its own, "!" one
// that no diagnostic can meet.
std::string Rendered(const std::vector<Expectation> &found)
{
    std::string out;
    for (const Expectation &e : found)
        out += std::to_string(e.line) + (e.own_line ? "+" : "") + (e.fault.empty() ? "" : "!") +
               ":" + e.text + "\n";
    return out;
}

struct ParseCase {
    const char *name;
    std::string file;
    std::string expected;
};

class ExpectParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ExpectParse, FindsEveryAnnotationAndItsLine)
{
    TextModel file(GetParam().file);
    ASSERT_TRUE(file.model.split) << file.text;
    EXPECT_EQ(Rendered(Expect_Parse(file.model)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExpectParse,
    ::testing::Values(
        ParseCase{"end_of_line", "#source\nx = (1;  #~ Missing \")\"  \n#bytecode\n",
                  "2:Missing \")\"\n"},
        ParseCase{"above_and_below",
                  "#source\nx = (1;\n  #~^ Missing\n#~^^ two up\n#~v next\ny;\n#bytecode\n",
                  "2+:Missing\n2+:two up\n6+:next\n"},
        ParseCase{"marker_needs_a_blank", "#source\nx;#~vague\ny;#~^\n#bytecode\n",
                  "2:vague\n2!:\n"},
        ParseCase{"not_in_strings",
                  "#source\ns = \"#~ no\";\nt = 'a\\'#~ no\n#~ still in the string';  #~ yes\n"
                  "#bytecode\n",
                  "4:yes\n"},
        ParseCase{"bare_at_the_end_of_the_file", std::string("#bytecode\n#source\nx;#~"), "3!:\n"},
        ParseCase{"above_the_section", "#source\n#~^ Missing\n#~^^ Missing\ny;\n#bytecode\n",
                  "1+!:Missing\n1+!:Missing\n"},
        ParseCase{"not_inside_a_plain_comment", "#source\nx; # see #~ here\n#bytecode\n", ""},
        ParseCase{"crlf_and_bytecode_first",
                  "#bytecode\r\n#~ in bytecode\r\n#source\r\nx = ;\t#~ Unexpected\r\n",
                  "2+:in bytecode\n4:Unexpected\n"},
        ParseCase{"bytecode_outside_strings",
                  "#source\nx;\n#bytecode\nPUSHSTR \"#~ no\"; #~ yes\n#~^^^ up\nPUSHSTR \"a\n#~ "
                  "no\"; #~\n",
                  "4:yes\n2+!:up\n7!:\n"}),
    [](const ::testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

// A line of 0 goes with a diagnostic that names no line, and with a compile that did not fail. The
// strings in why are compared in order and in full.
struct JudgeCase {
    const char *name;
    std::vector<long> lines;  // one annotation per line, all with the text "Missing"
    bool failed;              // what the compile gave
    long line;
    std::string summary;
    bool bytecode_blank;
    ExpectVerdict verdict;
    std::vector<std::string> why;
};

class ExpectJudge : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(ExpectJudge, SaysWhatCameInstead)
{
    const JudgeCase &c = GetParam();
    std::vector<Expectation> expected;
    // The braces fill Expectation by position, so a change to the order of its fields has to be
    // followed here. The row's line goes in twice.
    for (long line : c.lines)
        expected.push_back({line, line, "Missing", 0, 0, false, 0, "", false});
    ExpectActual actual;
    actual.failed = c.failed;
    actual.line = c.line;
    actual.summary = c.summary;
    ExpectJudgement judgement = Expect_Judge(expected, actual, c.bytecode_blank);
    EXPECT_EQ(judgement.verdict, c.verdict);
    EXPECT_EQ(judgement.lines, c.why);
}

// The judge rows expect only "Missing" and the passing one is met by this text, so an annotation
// may give just a part of the diagnostic. The bless rows write the whole of it.
const std::string MISSING = "Parsing Error :: Missing \")\", after sub-expression.";

// Some rows change a single value of the passing one, which shows what outranks a match: several
// and bytecode_not_empty have a right line and message, yet neither passes. In no_place the line
// is 0, which differs from 3 but is not reported as another line.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, ExpectJudge,
    ::testing::Values(
        JudgeCase{"pass", {3}, true, 3, MISSING, true, ExpectVerdict::PASS, {}},
        JudgeCase{"compiled",
                  {3},
                  false,
                  0,
                  "",
                  true,
                  ExpectVerdict::COMPILED,
                  {"the source compiled, but a diagnostic was expected",
                   "expected: line 3: \"Missing\""}},
        JudgeCase{"other_line",
                  {3},
                  true,
                  4,
                  MISSING,
                  true,
                  ExpectVerdict::OTHER_LINE,
                  {"the diagnostic is on another line", "expected: line 3: \"Missing\"",
                   "got:      line 4: " + MISSING}},
        JudgeCase{"other_message",
                  {3},
                  true,
                  3,
                  "Compilation Error :: Break not inside a loop.",
                  true,
                  ExpectVerdict::OTHER_MESSAGE,
                  {"the diagnostic has another message", "expected: line 3: \"Missing\"",
                   "got:      line 3: Compilation Error :: Break not inside a loop."}},
        JudgeCase{"no_place",
                  {3},
                  true,
                  0,
                  MISSING,
                  true,
                  ExpectVerdict::NO_PLACE,
                  {"the diagnostic names no line", "expected: line 3: \"Missing\"",
                   "got:      no line: " + MISSING}},
        JudgeCase{"several",
                  {3, 5, 8},
                  true,
                  3,
                  MISSING,
                  true,
                  ExpectVerdict::SEVERAL,
                  {"3 diagnostics are expected (lines 3, 5 and 8), but a compile reports only "
                   "its first"}},
        JudgeCase{"bytecode_not_empty",
                  {3},
                  true,
                  3,
                  MISSING,
                  false,
                  ExpectVerdict::BYTECODE_NOT_EMPTY,
                  {"a case that expects a diagnostic must have an empty #bytecode section"}}),
    [](const ::testing::TestParamInfo<JudgeCase> &info) { return std::string(info.param.name); });

// The place must not occur earlier in the file, nor in MISSING, since it is looked up again in the
// rewritten text, where the new annotation may stand above the diagnostic.
struct BlessCase {
    const char *name;
    std::string file;
    std::string place;  // the diagnostic is at the first occurrence of it
    std::string expected;
};

class ExpectBless : public ::testing::TestWithParam<BlessCase> {};

TEST_P(ExpectBless, MovesTheAnnotationToTheDiagnostic)
{
    const BlessCase &c = GetParam();
    TextModel file(c.file);
    ASSERT_TRUE(file.model.split) << c.file;
    std::vector<Expectation> found = Expect_Parse(file.model);
    size_t at = c.file.find(c.place);
    ASSERT_NE(at, std::string::npos);
    std::string out;
    std::string why;
    ASSERT_TRUE(Expect_Bless(file.model, found, at, MISSING, &out, &why)) << why;
    EXPECT_EQ(out, c.expected);
    // The new text carries exactly one annotation, on the diagnostic's line.
    TextModel blessed(out);
    ASSERT_TRUE(blessed.model.split) << out;
    std::vector<Expectation> now = Expect_Parse(blessed.model);
    // This has to be an ASSERT, since the checks below read now[0], which does not exist if the
    // rewrite left no annotation.
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].text, MISSING);
    // The old offset may no longer fit, as the rewrite can add or remove text before the place: in
    // bytecode_emptied "(1" moves from offset 31 to 22 when the nine bytes of "RETURN 0" and its
    // line feed go.
    size_t new_at = out.find(c.place);
    EXPECT_EQ(now[0].line, TextPos_At(blessed.model.lines, new_at).line);
}

// This must stay after MISSING, because its initialiser reads it and globals of one file are
// initialised in the order they are written. The single leading blank is what an end-of-line
// annotation gets where no old one stood on that line.
const std::string ANNOTATION = " #~ " + MISSING;

INSTANTIATE_TEST_SUITE_P(
    Rewrites, ExpectBless,
    ::testing::Values(
        BlessCase{"from_line_to_line", "#source\nx = (1;  #~ Got token\ny = (2;\n#bytecode\n", "(2",
                  "#source\nx = (1;\ny = (2;" + ANNOTATION + "\n#bytecode\n"},
        // On its own line, a new annotation keeps the blanks the author put
        // before the old one.
        BlessCase{"same_line_new_text", "#source\n\tx = (1;\t#~ Got\n#bytecode\n", "(1",
                  "#source\n\tx = (1;\t#~ " + MISSING + "\n#bytecode\n"},
        BlessCase{"same_line_keeps_the_spacing", "#source\ny;\nx = (1;    #~ old\n#bytecode\n",
                  "(1", "#source\ny;\nx = (1;    #~ " + MISSING + "\n#bytecode\n"},
        BlessCase{"same_line_pointing_elsewhere", "#source\nx = (1;   #~v old\ny;\n#bytecode\n",
                  "(1", "#source\nx = (1;   #~ " + MISSING + "\ny;\n#bytecode\n"},
        BlessCase{"own_line_removed", "#source\nx = (1;\n#~^ Got token\ny = (2;\n#bytecode\n", "(2",
                  "#source\nx = (1;\ny = (2;" + ANNOTATION + "\n#bytecode\n"},
        BlessCase{"line_with_a_comment_gets_one_below",
                  "#source\nx = 1; #~ old\n  y = (2; # keep this\nz;\n#bytecode\n", "(2",
                  "#source\nx = 1;\n  y = (2; # keep this\n  #~^ " + MISSING + "\nz;\n#bytecode\n"},
        BlessCase{"line_ending_in_a_string_gets_one_above",
                  "#source\nx = (1 + 'a\nb';\n#~ old\n#bytecode\n", "(1",
                  "#source\n#~v " + MISSING + "\nx = (1 + 'a\nb';\n#bytecode\n"},
        BlessCase{"crlf_kept", "#source\r\nx = (1; # c\r\ny;  #~ old\r\n#bytecode\r\n", "(1",
                  "#source\r\nx = (1; # c\r\n#~^ " + MISSING + "\r\ny;\r\n#bytecode\r\n"},
        BlessCase{"first_line_of_the_section_keeps_its_indentation",
                  "#source\n  y = (2; # c\n#bytecode\n", "(2",
                  "#source\n  y = (2; # c\n  #~^ " + MISSING + "\n#bytecode\n"},
        BlessCase{"bytecode_emptied", "#bytecode\nRETURN 0\n#source\nx = (1; #~ old\n", "(1",
                  "#bytecode\n#source\nx = (1;" + ANNOTATION + "\n"}),
    [](const ::testing::TestParamInfo<BlessCase> &info) { return std::string(info.param.name); });

TEST(ExpectBless, RefusesWhatNoAnnotationCanSay)
{
    TextModel file("#source\nx = 'a\n(b\nc';\n#bytecode\n");
    std::string out;
    std::string why;
    EXPECT_FALSE(Expect_Bless(file.model, {}, file.text.find("(b"), MISSING, &out, &why));
    EXPECT_EQ(why,
              "the diagnostic's line lies inside a string literal, where no annotation can go");
    // This place could take an annotation on the line above, so the refusal comes from the line
    // feed in the message alone.
    EXPECT_FALSE(
        Expect_Bless(file.model, {}, file.text.find('x'), "Error :: two\nlines", &out, &why));
    EXPECT_EQ(why, "the diagnostic's message spans lines, which an annotation cannot");
}

}  // namespace
