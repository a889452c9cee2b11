// The parts of velk check's reports: source snippets, the side-by-side
// view, XML escaping, and the splice that --bless writes.
#include <gtest/gtest.h>

#include <string>

#include "cli.h"
#include "cli/bless.h"
#include "cli/diff.h"
#include "cli/junit.h"
#include "cli/textpos.h"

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
    EXPECT_EQ(TextPos_Snippet(c.text, strlen(c.text), c.offset, c.length, "> ", "src ", false),
              c.snippet);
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
                      SnippetCase{"x;\r\ny;\r\n", 4, 2, "> src 2 | y;\n>       | ^~\n"}));

TEST(TextPos, CountsLinesAndByteColumns)
{
    const char *text = "ab\ncd\n\nef";
    EXPECT_EQ(TextPos_Of(text, 9, 0).line, 1);
    EXPECT_EQ(TextPos_Of(text, 9, 4).column, 2);
    EXPECT_EQ(TextPos_Of(text, 9, 7).line, 4);
    EXPECT_EQ(TextPos_Of(text, 9, 99).column, 3);  // past the end: after the last byte
}

// ---------------------------------------------------------- the side by side

struct DiffCase {
    const char *name;
    const char *source;    // the #source section
    const char *bytecode;  // the #bytecode section
    const char *view;
};

void PrintTo(const DiffCase &c, std::ostream *os)
{
    *os << c.name;
}

class SideBySide : public ::testing::TestWithParam<DiffCase> {};

TEST_P(SideBySide, MarksTheFirstDifferenceWithItsSourceLine)
{
    const DiffCase &c = GetParam();
    std::string file = std::string("#source\n") + c.source + "#bytecode\n" + c.bytecode;
    size_t source_at = 8;
    size_t bytecode_at = 8 + strlen(c.source) + 10;
    ExePtr compiled = CompileText(c.source);
    ExePtr assembled = AssembleText(c.bytecode);
    ASSERT_TRUE(compiled && assembled);
    std::string log;
    ASSERT_FALSE(Pipeline_Compare(compiled.get(), assembled.get(), &log));
    DiffInput input = {compiled.get(), assembled.get(), log,
                       SpanText{file.data(), file.size(), source_at},
                       SpanText{file.data(), file.size(), bytecode_at}};
    EXPECT_EQ(Diff_Render(input, false, ""), c.view) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Differences, SideBySide,
    ::testing::Values(
        DiffCase{
            "opcode", "# long enough to show the context window\nx = a - b * c / d;\n",
            "PUSHVAR \"a\"; PUSHVAR \"b\"; PUSHVAR \"c\"; MUL; PUSHVAR \"d\"; DIV; ADD;\n"
            "ASS \"x\"; POP 1; RETURN 0; RETURN 0",
            "    compiled (#source)   expected (#bytecode)\n"
            "  3 MUL                  MUL\n"
            "  4 PUSHVAR \"d\"          PUSHVAR \"d\"\n"
            "  5 DIV                  DIV\n"
            "> 6 SUB                  ADD\n"
            "      source   3 | x = a - b * c / d;\n"
            "                 |     ^~~~~~~~~~~~~\n"
            "      bytecode 5 | PUSHVAR \"a\"; PUSHVAR \"b\"; PUSHVAR \"c\"; MUL; PUSHVAR \"d\"; "
            "DIV; ADD;\n"
            "                 | "
            "                                                              ^~~\n"
            "  7 ASS \"x\"              ASS \"x\"\n"
            "  8 POP 1                POP 1\n"
            "  9 RETURN 0             RETURN 0\n"},
        DiffCase{"float_digits", "y = 0.3;\n", "PUSHFLT 0.3;\nASS \"y\";\nPOP 1;\nRETURN 0\n",
                 "    compiled (#source)            expected (#bytecode)\n"
                 "> 0 PUSHFLT 0.29999999999999999   PUSHFLT 0.30000000000000004\n"
                 "      source   2 | y = 0.3;\n"
                 "                 |     ^~~\n"
                 "      bytecode 4 | PUSHFLT 0.3;\n"
                 "                 | ^~~~~~~\n"
                 "  1 ASS \"y\"                       ASS \"y\"\n"
                 "  2 POP 1                         POP 1\n"
                 "  3 RETURN 0                      RETURN 0\n"},
        // The expected program ends early: its side shows the end, and only
        // the compiled instruction has a line to show.
        DiffCase{"shorter", "s = 'a\tb';\n", "PUSHSTR \"a\tb\"; ASS \"s\"",
                 "    compiled (#source)   expected (#bytecode)\n"
                 "  0 PUSHSTR \"a\\tb\"       PUSHSTR \"a\\tb\"\n"
                 "  1 ASS \"s\"              ASS \"s\"\n"
                 "> 2 POP 1                (end of program)\n"
                 "      source   2 | s = 'a\tb';\n"
                 "                 | ^\n"
                 "  3 RETURN 0             (end of program)\n"}),
    [](const auto &info) { return std::string(info.param.name); });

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
    const char *spliced;  // with the listing "    NEW;\n"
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
    std::string spliced = Bless_Splice(c.file, strlen(c.file), sections, "    NEW;\n");
    EXPECT_EQ(spliced, c.spliced);

    // The splice splits again into the old #source section and the listing.
    TestCaseSections again;
    Error_Init(&error);
    ASSERT_TRUE(splitTestCaseText(spliced.data(), spliced.size(), &again, &error));
    Error_Free(&error);
    EXPECT_EQ(spliced.substr(again.source_offset, again.source_length),
              std::string(c.file + sections.source_offset, sections.source_length));
    EXPECT_EQ(spliced.substr(again.bytecode_offset, 5), "NEW;\n");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BlessSplice,
    ::testing::Values(
        SpliceCase{"last", "#source\nx;\n#bytecode\nOLD;\n", "#source\nx;\n#bytecode\n    NEW;\n"},
        SpliceCase{"trailing_blank_lines_kept", "#source\nx;\n#bytecode\n  OLD 1;\n\n\n",
                   "#source\nx;\n#bytecode\n      NEW;\n\n\n"},
        SpliceCase{"first", "\n\n#bytecode\nOLD;\n\n#source\nx;\n",
                   "\n\n#bytecode\n    NEW;\n\n#source\nx;\n"},
        SpliceCase{"no_line_feed_at_end", "#source\nx;\n#bytecode\nOLD",
                   "#source\nx;\n#bytecode\n    NEW;\n"},
        SpliceCase{"empty_at_end", "#source\nx;\n#bytecode", "#source\nx;\n#bytecode\n    NEW;\n"},
        SpliceCase{"empty_before_source", "#bytecode\n#source\nx;\n",
                   "#bytecode\n    NEW;\n#source\nx;\n"},
        SpliceCase{"directive_glued_to_text", "#source\nx;\n#bytecode;OLD\n",
                   "#source\nx;\n#bytecode\n    NEW;\n"},
        SpliceCase{"section_ends_at_a_glued_directive", "#bytecode OLD#source\nx;",
                   "#bytecode     NEW;\n#source\nx;"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
