// The test-case splitter and print_error, in process: file text in, sections
// or the exact standard-error line out.
#include "test/runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "param_text.h"
#include "runner_harness.h"

using namespace velk;

using velk_test::StderrCapture;

namespace {

// The heading with the word in red: the first escape sequence switches the colour on, the second
// resets it before the separator.
const std::string RED_ERROR = "\033[0;31mError\033[0m :: ";

// ------------------------------------------------------------- tokens

struct Tok {
    // The three compared parts of a TestCaseToken, in a type that has the equality and the
    // printing GoogleTest needs to compare whole vectors.
    TokenType type;
    int64_t offset;
    int64_t length;
    bool operator==(const Tok &o) const
    {
        return type == o.type && offset == o.offset && length == o.length;
    }
};

// GoogleTest uses this to show the tokens when a comparison fails. The type is printed as its
// number.
std::ostream &operator<<(std::ostream &os, const Tok &t)
{
    return os << "{" << t.type << ", " << t.offset << ", " << t.length << "}";
}

// Every token of text up to and including the DONE token.
std::vector<Tok> TokensOf(const std::string &text)
{
    std::vector<Tok> tokens;
    // nextToken both reads and advances pos, so the same variable must be handed to each call for
    // the scan to move on.
    size_t pos = 0;
    for (;;) {
        TestCaseToken t = nextToken(text.data(), text.size(), &pos);
        tokens.push_back({t.type, t.offset, t.length});
        // After every token pos must stand just past it. For a DONE token of length 0 that is the
        // offset of the token itself.
        EXPECT_EQ(pos, static_cast<size_t>(t.offset + t.length));
        // The cap ends the loop should nextToken stop advancing and never give DONE. The texts
        // used here have far fewer than 20 tokens.
        if (t.type == TokenType_DONE || tokens.size() > 20) return tokens;
    }
}

TEST(NextToken, WorkedExampleGivesEveryOffset)
{
    std::string text = "\n#source\n  a;\n#bytecode\n  b;\n";
    // Pins the length that the offsets below are counted from. The newline at 8 and the two blanks
    // at 9 and 10 belong to no token, so the first text starts at 11 and its 3 bytes are "a;" and
    // the newline.
    ASSERT_EQ(text.size(), 29u);
    std::vector<Tok> expected = {
        {TokenType_DIRECTIVE_SOURCE, 1, 7},
        {TokenType_TEXT, 11, 3},
        {TokenType_DIRECTIVE_BYTECODE, 14, 9},
        {TokenType_TEXT, 26, 3},
        {TokenType_DONE, 29, 0},
    };
    EXPECT_EQ(TokensOf(text), expected);
}

TEST(NextToken, HashThatBeginsNoDirectiveIsText)
{
    // "#sources", "#Source" and a bare "#" stay inside one text token, which
    // ends only at the "#bytecode" directive.
    std::string text = "#x #sources #Source # #bytecode";
    // The text token covers offsets 0 to 21, including the blank just before "#bytecode":
    // whitespace is skipped ahead of a token but not trimmed from its end.
    std::vector<Tok> expected = {
        {TokenType_TEXT, 0, 22},
        {TokenType_DIRECTIVE_BYTECODE, 22, 9},
        {TokenType_DONE, 31, 0},
    };
    EXPECT_EQ(TokensOf(text), expected);
}

TEST(NextToken, EmptyAndBlankTextsGiveDoneAtTheirEnd)
{
    EXPECT_EQ(TokensOf(""), (std::vector<Tok>{{TokenType_DONE, 0, 0}}));
    // All six whitespace bytes are skipped, so DONE stands at 6 and no empty text token comes
    // before it.
    EXPECT_EQ(TokensOf(" \t\n\v\f\r"), (std::vector<Tok>{{TokenType_DONE, 6, 0}}));
}

// One call of the directive predicates: a text, the number of bytes they may look at, and the
// answers expected.
struct DirectiveCase {
    const char *text;
    size_t len;  // bytes given to the function; may stop short of the text
    bool source;
    bool bytecode;
};

// GoogleTest finds this by the type of its argument and uses it to describe the parameter. The
// byte count is shown because the same text occurs with different lengths.
void PrintTo(const DirectiveCase &c, std::ostream *os)
{
    *os << ParamText(c.text) << " (" << c.len << " bytes)";
}

class Directive : public testing::TestWithParam<DirectiveCase> {};

TEST_P(Directive, RecognisesOccurrence)
{
    const DirectiveCase &c = GetParam();
    EXPECT_EQ(startsWithSourceDirective(c.text, c.len), c.source) << c.text;
    EXPECT_EQ(startsWithBytecodeDirective(c.text, c.len), c.bytecode) << c.text;
    // The general predicate must agree with the two specific ones, so the table needs no third
    // answer.
    EXPECT_EQ(startsWithDirective(c.text, c.len), c.source || c.bytecode) << c.text;
}

// The length decides as much as the text does. "#sourcex" with 7 bytes ends right after the
// keyword and is a directive; with 8 bytes the letter x is visible and it is not. "#source" with 6
// bytes lacks its last letter and is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Directive,
    testing::Values(
        // The text ends right after the keyword: the byte after it is not read.
        DirectiveCase{"#sourcex", 7, true, false}, DirectiveCase{"#bytecodez", 9, false, true},
        // Followed by a letter: not a directive.
        DirectiveCase{"#sourcex", 8, false, false}, DirectiveCase{"#bytecodeZ", 10, false, false},
        // Followed by anything else that is not a letter.
        DirectiveCase{"#source\n", 8, true, false}, DirectiveCase{"#source1", 8, true, false},
        DirectiveCase{"#source_", 8, true, false}, DirectiveCase{"#source;", 8, true, false},
        DirectiveCase{"#source:", 8, true, false}, DirectiveCase{"#source\xC3", 8, true, false},
        DirectiveCase{"#bytecode ", 10, false, true},
        // Too short, wrong case, or another word.
        DirectiveCase{"#sourc", 6, false, false}, DirectiveCase{"#source", 6, false, false},
        DirectiveCase{"#Source", 7, false, false}, DirectiveCase{"#BYTECODE", 9, false, false},
        DirectiveCase{" #source", 8, false, false}, DirectiveCase{"", 0, false, false}));

// ------------------------------------------------------------- splitting

struct SplitCase {
    // This is also the name of the generated test, so it must be unique and hold only letters,
    // digits and underscores.
    const char *name;
    std::string text;
    bool ok;
    std::string source;    // expected "<input>" text when ok
    std::string bytecode;  // expected "<output>" text when ok
    std::string message;   // expected standard error (empty when ok)
};

// Prints the name alone, which keeps multi-line texts out of the parameter description.
std::ostream &operator<<(std::ostream &os, const SplitCase &c)
{
    return os << c.name;
}

// Builds a case that must split. The empty message means that nothing may be printed on success.
SplitCase Ok(const char *name, std::string text, std::string source, std::string bytecode)
{
    return {name, std::move(text), true, std::move(source), std::move(bytecode), ""};
}

// Builds a case that must be refused. The message is compared exactly, so it has to bring its own
// ending: the newline always, and a period only where the real text has one, which the "at offset"
// messages do not.
SplitCase Refused(const char *name, std::string text, const std::string &message)
{
    return {name, std::move(text), false, "", "", RED_ERROR + message};
}

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, GivesSectionsOrMessage)
{
    const SplitCase &c = GetParam();
    Error error;
    Error_Init(&error);
    Source *file =
        Source_FromString("case", c.text.data(), static_cast<int>(c.text.size()), &error);
    ASSERT_NE(file, nullptr);

    TestCase testcase = {nullptr, nullptr};
    StderrCapture capture;
    bool ok = parseTestCaseSource(file, &testcase);
    std::string err = capture.Take();
    // Released before the sections are looked at, so that sections which merely pointed into the
    // file would be noticed.
    Source_Free(file);

    ASSERT_EQ(ok, c.ok);
    EXPECT_EQ(err, c.message);
    // A refused case has no sections to read or to release.
    if (!ok) return;
    // The sections are copies: the file is gone already.
    EXPECT_STREQ(Source_GetName(testcase.source), "<input>");
    EXPECT_STREQ(Source_GetName(testcase.bytecode), "<output>");
    EXPECT_EQ(std::string(Source_GetBody(testcase.source), Source_GetSize(testcase.source)),
              c.source);
    EXPECT_EQ(std::string(Source_GetBody(testcase.bytecode), Source_GetSize(testcase.bytecode)),
              c.bytecode);
    Source_Free(testcase.source);
    Source_Free(testcase.bytecode);
}

// A section starts at the first byte after its keyword that is not whitespace and runs up to the
// next directive or the end of the text. So "#source x;" gives "x;", leading blank lines vanish
// and trailing ones stay. The splitter knows nothing of string literals or comments in the
// section, so "#source" inside quotes counts as a second directive. Offsets in messages count from
// the start of the file, skipped blanks included: "  x" is reported at offset 2.
INSTANTIATE_TEST_SUITE_P(
    Table, Split,
    testing::Values(
        Ok("worked_example", "\n#source\n  a;\n#bytecode\n  b;\n", "a;\n", "b;\n"),
        Ok("bytecode_first", "#bytecode\nRETURN 0\n#source\nx;\n", "x;\n", "RETURN 0\n"),
        Ok("empty_source_before_bytecode", "#source\n#bytecode\nb;\n", "", "b;\n"),
        Ok("source_last_and_empty", "#bytecode\nb\n#source", "", "b\n"),
        Ok("bytecode_at_very_end", "#source\na\n#bytecode", "a\n", ""),
        Ok("both_empty", "#source#bytecode", "", ""),
        Ok("keyword_line_text_belongs", "#source x;\n#bytecode RETURN 0", "x;\n", "RETURN 0"),
        Ok("leading_blank_lines_dropped_trailing_kept",
           "#source\n\n\n   x;\n\n\n#bytecode\n\tb \n\n", "x;\n\n\n", "b \n\n"),
        Ok("directive_mid_line_ends_section", "#source\nx = 1; #bytecode PUSHINT 1", "x = 1; ",
           "PUSHINT 1"),
        Ok("plain_hash_is_text", "#source\n# a comment\nx;\n#bytecode\nb # c\n",
           "# a comment\nx;\n", "b # c\n"),
        Ok("sources_is_text", "#source\ns = '#sources';\n#bytecode\n#bytecodes\n",
           "s = '#sources';\n", "#bytecodes\n"),
        Ok("semicolon_after_keyword", "#source;x\n#bytecode\nb", ";x\n", "b"),
        Ok("underscore_after_keyword", "#source_x\n#bytecode\nb", "_x\n", "b"),
        Ok("capital_is_text", "#source\n#Source\n#bytecode\nb", "#Source\n", "b"),
        Refused("empty_file", "", "Missing both #source and #bytecode directives.\n"),
        Refused("blank_file", " \n\t\r\n", "Missing both #source and #bytecode directives.\n"),
        Refused("text_first", "x#source\n#bytecode\n", "Expected a directive at offset 0\n"),
        Refused("text_after_blanks", "  x\n#source\n#bytecode\n",
                "Expected a directive at offset 2\n"),
        Refused("capital_directive", "#Source\nx;\n#bytecode\nb",
                "Expected a directive at offset 0\n"),
        Refused("plain_hash_first", "\n# intro\n#source\n#bytecode\n",
                "Expected a directive at offset 1\n"),
        Refused("source_missing", "#bytecode\nRETURN 0\n", "Missing #source directive.\n"),
        Refused("bytecode_missing", "#source\nx;\n", "Missing #bytecode directive.\n"),
        Refused("source_twice", "#source\na\n#source\nb\n#bytecode\nc\n",
                "#source directive specified twice.\n"),
        // The second directive is reported when it is reached, before the
        // missing #bytecode could be.
        Refused("source_twice_in_string", "#source\nx = \"#source\";\n",
                "#source directive specified twice.\n"),
        Refused("empty_source_twice", "#source\n#source\n#bytecode\n",
                "#source directive specified twice.\n"),
        Refused("bytecode_twice", "#bytecode\na\n#source\nb\n#bytecode\nc\n",
                "#bytecode directive specified twice.\n")),
    [](const testing::TestParamInfo<SplitCase> &info) { return std::string(info.param.name); });

TEST(Split, ZeroByteInsideASectionDoesNotEndTheFile)
{
    // A loaded file may hold zero bytes; the splitter goes by the size, so the
    // #bytecode directive after one is still found and the section keeps its size.
    velk_test::TempDir dir;
    // The length 24 has to be given, because a string made from the literal alone would end at the
    // zero byte, after 10 bytes.
    std::string path = dir.Write("t", std::string("#source\nx;\0y\n#bytecode\nb", 24));
    Error error;
    Error_Init(&error);
    Source *file = Source_FromFile(path.c_str(), &error);
    ASSERT_NE(file, nullptr);
    // Left unset on purpose of the order below: its members are read only once ok has been
    // asserted.
    TestCase testcase;
    bool ok = parseTestCaseSource(file, &testcase);
    Source_Free(file);
    ASSERT_TRUE(ok);
    // The five bytes are "x;", the zero byte, "y" and the newline.
    EXPECT_EQ(Source_GetSize(testcase.source), 5);
    EXPECT_STREQ(Source_GetBody(testcase.bytecode), "b");
    Source_Free(testcase.source);
    Source_Free(testcase.bytecode);
}

TEST(SplitText, GivesSectionOffsetsWithoutCopying)
{
    std::string text = "\n#source\n  a;\n#bytecode\n  b;\n";
    Error error;
    Error_Init(&error);
    // Here the result is plain offsets and lengths into the caller's text, so there is no Source
    // to release.
    TestCaseSections sections = {};
    ASSERT_TRUE(splitTestCaseText(text.data(), text.size(), &sections, &error));
    EXPECT_FALSE(error.occurred);
    // These are the offset and length of the first text token in the NextToken example for the
    // same text; the two tests must be changed together.
    EXPECT_EQ(sections.source_offset, 11u);
    EXPECT_EQ(sections.source_length, 3u);
    EXPECT_EQ(sections.bytecode_offset, 26u);
    EXPECT_EQ(sections.bytecode_length, 3u);
}

TEST(SplitText, ReportsTheMessageWithoutHeadingAsAnOrdinaryError)
{
    Error error;
    Error_Init(&error);
    TestCaseSections sections;
    StderrCapture capture;
    // The blank at offset 0 is skipped, so the stray x is reported at offset 1.
    EXPECT_FALSE(splitTestCaseText(" x", 2, &sections, &error));
    // splitTestCaseText only fills in the error record. The printed form with its heading is
    // checked through parseTestCaseSource in the Split cases.
    EXPECT_EQ(capture.Take(), "");
    ASSERT_TRUE(error.occurred);
    EXPECT_FALSE(error.internal);
    EXPECT_STREQ(error.message, "Expected a directive at offset 1");
    Error_Free(&error);
}

// ------------------------------------------------------------- print_error

struct PrintCase {
    // The first word of the heading, or null for the plain "Error" heading.
    const char *stage;
    bool internal;
    std::string message;
    std::string expected;
};

// A null stage gets words of its own, because streaming a null character pointer is undefined.
void PrintTo(const PrintCase &c, std::ostream *os)
{
    *os << (c.stage != nullptr ? c.stage : "no stage") << (c.internal ? ", internal" : "") << ": "
        << ParamText(c.message);
}

class PrintError : public testing::TestWithParam<PrintCase> {};

TEST_P(PrintError, HeadsTheMessageAndAppendsAPeriod)
{
    const PrintCase &c = GetParam();
    Error error;
    Error_Init(&error);
    // The message goes in as an argument of "%s", so a percent sign in it would not be taken as a
    // format.
    Error_Report(&error, c.internal, "%s", c.message.c_str());
    StderrCapture capture;
    print_error(c.stage, &error);
    EXPECT_EQ(capture.Take(), c.expected);
    // Comes last, since print_error still reads the message from the record.
    Error_Free(&error);
}

// The heading is chosen in a fixed order: a null stage gives "Error", otherwise the internal flag
// gives "Internal Error", and only then does the stage appear. So "Parsing" with the flag set
// prints "Internal Error", and without it "Parsing Error".
INSTANTIATE_TEST_SUITE_P(
    Table, PrintError,
    testing::Values(
        PrintCase{nullptr, false, "File \"t\" doesn't exist",
                  "\033[0;31mError\033[0m :: File \"t\" doesn't exist.\n"},
        // A null stage wins over the internal flag.
        PrintCase{nullptr, true, "No memory", "\033[0;31mError\033[0m :: No memory.\n"},
        PrintCase{"Parsing", false, "Source ended inside compound statement",
                  "\033[0;31mParsing Error\033[0m :: Source ended inside compound statement.\n"},
        PrintCase{"Compilation", false, "Break not inside a loop",
                  "\033[0;31mCompilation Error\033[0m :: Break not inside a loop.\n"},
        PrintCase{"Assemblation", false, "Missing opcode",
                  "\033[0;31mAssemblation Error\033[0m :: Missing opcode.\n"},
        PrintCase{"Parsing", true, "Integer is too big",
                  "\033[0;31mInternal Error\033[0m :: Integer is too big.\n"},
        PrintCase{"Assemblation", true, "No memory",
                  "\033[0;31mInternal Error\033[0m :: No memory.\n"},
        // The period is appended even after one of the message's own.
        PrintCase{"Compilation", false, "ends.", "\033[0;31mCompilation Error\033[0m :: ends..\n"},
        // A message longer than the record's inline buffer is printed whole.
        PrintCase{"Parsing", false, std::string(300, 'm'),
                  "\033[0;31mParsing Error\033[0m :: " + std::string(300, 'm') + ".\n"}));

}  // namespace
