// The parts of velk check's reports: source snippets, XML escaping, and
// the splice that --bless writes. The aligned view has diff_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "cli.h"
#include "cli/bless/bless.h"
#include "cli/report/junit.h"
#include "cli/term/style.h"
#include "cli/model/textpos.h"

using namespace velk;

using namespace velk::cli;

using namespace velk_cli_test;

namespace {

// ------------------------------------------------------------------ snippets

struct SnippetCase {
    const char *text;
    size_t offset;
    size_t length;
    const char *snippet;
};

void PrintTo(const SnippetCase &c, std::ostream *os)
{
    *os << "span " << c.offset << "+" << c.length;
}

class Snippet : public ::testing::TestWithParam<SnippetCase> {};

TEST_P(Snippet, ShowsTheLineAndACaretUnderTheSpan)
{
    const SnippetCase &c = GetParam();
    LineIndex lines = LineIndex_Of(c.text);
    EXPECT_EQ(TextPos_Snippet(lines, c.offset, c.length, "> ", "src ", false), c.snippet);
}

INSTANTIATE_TEST_SUITE_P(
    Spans, Snippet,
    ::testing::Values(SnippetCase{"a = 1;\nb = 22;\n", 11, 2,
                                  "> src 2 | b = 22;\n>       |     ^~\n"},
                      // A tab before the span is repeated, so the caret stays under it.
                      SnippetCase{"\tx = y;", 5, 1, "> src 1 | \tx = y;\n>       | \t    ^\n"},
                      // A span running past its line is cut at the line's end.
                      SnippetCase{"if a:\n  b;", 0, 10, "> src 1 | if a:\n>       | ^~~~~\n"},
                      // An empty span at the end of the text (a program's closing RETURN).
                      SnippetCase{"x;\n", 3, 0, "> src 2 | \n>       | ^\n"},
                      // Carriage returns do not show.
                      SnippetCase{"x;\r\ny;\r\n", 4, 2, "> src 2 | y;\n>       | ^~\n"},
                      // A lone carriage return breaks the line, and does not show either.
                      SnippetCase{"x;\ry;\rz;", 3, 2, "> src 2 | y;\n>       | ^~\n"}));

// Snippets shown one under the other keep their bars in one column.
TEST(Snippet, PadsTheLineNumberToTheGivenWidth)
{
    LineIndex lines = LineIndex_Of("a;\nb;\n");
    EXPECT_EQ(TextPos_Snippet(lines, 3, 1, "", "src ", false, 3), "src   2 | b;\n        | ^\n");
    EXPECT_EQ(TextPos_Snippet(lines, 3, 1, "", "src ", false, 0), "src 2 | b;\n      | ^\n");
}

// ------------------------------------------------------------ printable text

struct PrintableCase {
    std::string text;
    bool escape_backslash;
    const char *shown;
};

void PrintTo(const PrintableCase &c, std::ostream *os)
{
    *os << c.shown;
}

class PrintableText : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableText, EscapesEveryControlByte)
{
    EXPECT_EQ(Printable(GetParam().text, GetParam().escape_backslash), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PrintableText,
    ::testing::Values(PrintableCase{"plain name.velk", false, "plain name.velk"},
                      PrintableCase{"a\x1b[31mb\x7f", false, "a\\x1b[31mb\\x7f"},
                      PrintableCase{"l1\nl2\tx\r", false, "l1\\nl2\\tx\\r"},
                      PrintableCase{std::string("nul\0\x01\x1f", 6), false, "nul\\x00\\x01\\x1f"},
                      // Bytes from 0x80 on are left to the terminal's encoding.
                      PrintableCase{"caf\xC3\xA9 \\", false, "caf\xC3\xA9 \\"},
                      PrintableCase{"a\\nb\n", true, "a\\\\nb\\n"}));

// "\n", "\r\n" and a lone "\r" are one line break each, in any mix.
TEST(TextPos, CountsLinesAndByteColumnsUnderEveryLineBreak)
{
    for (const char *eol : {"\n", "\r\n", "\r"}) {
        std::string text = std::string("ab") + eol + "cd" + eol + eol + "ef";
        LineIndex lines = LineIndex_Of(text);
        size_t width = strlen(eol);
        EXPECT_EQ(TextPos_At(lines, 0).line, 1) << eol;
        EXPECT_EQ(TextPos_At(lines, 3 + width).column, 2) << eol;
        EXPECT_EQ(TextPos_At(lines, 4 + 3 * width).line, 4) << eol;
        EXPECT_EQ(TextPos_At(lines, 4 + 3 * width).column, 1) << eol;
        EXPECT_EQ(TextPos_At(lines, 99).column, 3) << eol;  // past the end: after the last byte
        EXPECT_EQ(TextPos_Line(lines, 2 + width), "cd") << eol;
        EXPECT_EQ(TextPos_BreakAfter(lines, 0), eol);
    }
    LineIndex mixed = LineIndex_Of("a\rb\r\nc\nd");
    EXPECT_EQ(mixed.starts, (std::vector<size_t>{0, 2, 5, 7}));
}

// ----------------------------------------------------------------- XML text

struct EscapeCase {
    std::string text;
    bool attribute;
    std::string escaped;
};

void PrintTo(const EscapeCase &c, std::ostream *os)
{
    *os << (c.attribute ? "attribute " : "text ") << c.escaped.size() << " bytes";
}

class XmlEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(XmlEscape, KeepsTheTextWellFormed)
{
    EXPECT_EQ(Junit_Escape(GetParam().text, GetParam().attribute), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, XmlEscape,
    ::testing::Values(EscapeCase{"a<b>&\"c\"'", false, "a&lt;b&gt;&amp;&quot;c&quot;&apos;"},
                      EscapeCase{"l1\nl2\tx\r", false, "l1\nl2\tx&#13;"},
                      EscapeCase{"l1\nl2\tx", true, "l1&#10;l2&#9;x"},
                      EscapeCase{"\x1b[0;31mred\x01", false, "\xEF\xBF\xBD[0;31mred\xEF\xBF\xBD"},
                      EscapeCase{"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", false,
                                 "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
                      // A lone lead byte, a stray continuation, an overlong form, a surrogate.
                      EscapeCase{"\xC3 \x80 \xC0\xAF \xED\xA0\x80", false,
                                 "\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD "
                                 "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}));

// ---------------------------------------------------------------- the splice

struct SpliceCase {
    const char *name;
    const char *file;
    const char *spliced;  // with the listing "    ONE;\n    TWO;\n"
};

void PrintTo(const SpliceCase &c, std::ostream *os)
{
    *os << c.name;
}

class BlessSplice : public ::testing::TestWithParam<SpliceCase> {};

TEST_P(BlessSplice, ReplacesOnlyTheBytecodeSection)
{
    const SpliceCase &c = GetParam();
    Error error;
    Error_Init(&error);
    TestCaseSections sections;
    ASSERT_TRUE(splitTestCaseText(c.file, strlen(c.file), &sections, &error));
    Error_Free(&error);
    std::string spliced;
    std::string why;
    ASSERT_TRUE(
        Bless_Splice(c.file, strlen(c.file), sections, "    ONE;\n    TWO;\n", &spliced, &why));
    EXPECT_EQ(spliced, c.spliced);

    // The splice splits again into the old #source section and the listing.
    TestCaseSections again;
    Error_Init(&error);
    ASSERT_TRUE(splitTestCaseText(spliced.data(), spliced.size(), &again, &error));
    Error_Free(&error);
    EXPECT_EQ(spliced.substr(again.source_offset, again.source_length),
              std::string(c.file + sections.source_offset, sections.source_length));
    EXPECT_EQ(spliced.substr(again.bytecode_offset, 4), "ONE;");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BlessSplice,
    ::testing::Values(
        SpliceCase{"last", "#source\nx;\n#bytecode\nOLD;\n",
                   "#source\nx;\n#bytecode\n    ONE;\n    TWO;\n"},
        // The old section's indentation goes with it; the listing has its own.
        SpliceCase{"indented_section", "#source\nx;\n#bytecode\n  OLD 1;\n\n\n",
                   "#source\nx;\n#bytecode\n    ONE;\n    TWO;\n\n\n"},
        SpliceCase{"tab_indented_after_blank_lines", "#source\nx;\n#bytecode\n\n\t\tOLD;\n",
                   "#source\nx;\n#bytecode\n    ONE;\n    TWO;\n"},
        SpliceCase{"first", "\n\n#bytecode\nOLD;\n\n#source\nx;\n",
                   "\n\n#bytecode\n    ONE;\n    TWO;\n\n#source\nx;\n"},
        SpliceCase{"no_line_feed_at_end", "#source\nx;\n#bytecode\nOLD",
                   "#source\nx;\n#bytecode\n    ONE;\n    TWO;\n"},
        SpliceCase{"empty_at_end", "#source\nx;\n#bytecode",
                   "#source\nx;\n#bytecode\n    ONE;\n    TWO;\n"},
        SpliceCase{"empty_before_source", "#bytecode\n#source\nx;\n",
                   "#bytecode\n    ONE;\n    TWO;\n#source\nx;\n"},
        SpliceCase{"empty_with_blank_lines", "#bytecode\n\n\n#source\nx;\n",
                   "#bytecode\n    ONE;\n    TWO;\n\n\n#source\nx;\n"},
        // Bytecode on the directive's own line moves under it.
        SpliceCase{"on_the_directive_line", "#source\nx;\n#bytecode PUSHINT 1; RETURN 0\n",
                   "#source\nx;\n#bytecode\n    ONE;\n    TWO;\n"},
        SpliceCase{"directive_glued_to_text", "#source\nx;\n#bytecode;OLD\n",
                   "#source\nx;\n#bytecode\n    ONE;\n    TWO;\n"},
        SpliceCase{"section_ends_at_a_glued_directive", "#bytecode OLD#source\nx;",
                   "#bytecode\n    ONE;\n    TWO;\n#source\nx;"},
        // A file whose lines end in "\r\n" gets "\r\n" throughout: as its
        // directive's line ends, or, with the directive last, as most lines do.
        SpliceCase{"crlf", "#source\r\nx;\r\n#bytecode\r\n  OLD;\r\n\r\n",
                   "#source\r\nx;\r\n#bytecode\r\n    ONE;\r\n    TWO;\r\n\r\n"},
        SpliceCase{"crlf_on_the_directive_line", "#bytecode OLD;\r\n#source\r\nx;\r\n",
                   "#bytecode\r\n    ONE;\r\n    TWO;\r\n#source\r\nx;\r\n"},
        SpliceCase{"crlf_directive_at_end", "#source\r\nx;\r\ny;\ny;\r\n#bytecode",
                   "#source\r\nx;\r\ny;\ny;\r\n#bytecode\r\n    ONE;\r\n    TWO;\r\n"},
        SpliceCase{"lf_directive_at_end", "#source\r\nx;\ny;\n#bytecode OLD",
                   "#source\r\nx;\ny;\n#bytecode\n    ONE;\n    TWO;\n"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
