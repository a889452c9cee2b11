// The parts of velk check's reports: source snippets, the side-by-side
// view, XML escaping, and the splice that --bless writes.
#include <gtest/gtest.h>

#include <string>

#include "cli.h"
#include "cli/bless.h"
#include "cli/diff.h"
#include "cli/junit.h"
#include "cli/style.h"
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

// Snippets shown one under the other keep their bars in one column.
TEST(Snippet, PadsTheLineNumberToTheGivenWidth)
{
    const char *text = "a;\nb;\n";
    EXPECT_EQ(TextPos_Snippet(text, 6, 3, 1, "", "src ", false, 3), "src   2 | b;\n        | ^\n");
    EXPECT_EQ(TextPos_Snippet(text, 6, 3, 1, "", "src ", false, 0), "src 2 | b;\n      | ^\n");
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
    TempDir dir;
    std::string path =
        dir.Write("case.velk", std::string("#source\n") + c.source + "#bytecode\n" + c.bytecode);
    CaseRun run;
    CaseRun_Execute(path.c_str(), &run);
    EXPECT_EQ(run.result, TEST_FAILED) << run.failure.heading << " :: " << run.failure.message;
    if (run.result == TEST_FAILED) {
        EXPECT_EQ(Diff_Render(Diff_InputOf(run), false, ""), c.view) << run.log;
    }
    CaseRun_Release(&run);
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
        // Floats show the text that assembles to them, ready to paste.
        DiffCase{"float_digits", "y = 0.3;\n", "PUSHFLT 0.3;\nASS \"y\";\nPOP 1;\nRETURN 0\n",
                 "    compiled (#source)           expected (#bytecode)\n"
                 "> 0 PUSHFLT 0.2999999999999999   PUSHFLT 0.3\n"
                 "      source   2 | y = 0.3;\n"
                 "                 |     ^~~\n"
                 "      bytecode 4 | PUSHFLT 0.3;\n"
                 "                 | ^~~~~~~\n"
                 "  1 ASS \"y\"                      ASS \"y\"\n"
                 "  2 POP 1                        POP 1\n"
                 "  3 RETURN 0                     RETURN 0\n"},
        DiffCase{"float_without_text", "x = 1.7;\n", "PUSHFLT 1.5; ASS \"x\"; POP 1; RETURN 0",
                 "    compiled (#source)               expected (#bytecode)\n"
                 "> 0 PUSHFLT 1.7 (no bytecode text)   PUSHFLT 1.5\n"
                 "      source   2 | x = 1.7;\n"
                 "                 |     ^~~\n"
                 "      bytecode 4 | PUSHFLT 1.5; ASS \"x\"; POP 1; RETURN 0\n"
                 "                 | ^~~~~~~\n"
                 "  1 ASS \"x\"                          ASS \"x\"\n"
                 "  2 POP 1                            POP 1\n"
                 "  3 RETURN 0                         RETURN 0\n"},
        // The expected program ends early: its side shows the end, and only
        // the compiled instruction has a line to show. The escaped tab
        // brings the closing note.
        DiffCase{"shorter", "s = 'a\tb';\n", "PUSHSTR \"a\tb\"; ASS \"s\"",
                 "    compiled (#source)   expected (#bytecode)\n"
                 "  0 PUSHSTR \"a\\tb\"       PUSHSTR \"a\\tb\"\n"
                 "  1 ASS \"s\"              ASS \"s\"\n"
                 "> 2 POP 1                (end of program)\n"
                 "      source   2 | s = 'a\tb';\n"
                 "                 | ^\n"
                 "  3 RETURN 0             (end of program)\n"
                 "note: in the strings above, \\n, \\r, \\t, \\\\ and \\xNN stand for one byte "
                 "each; #bytecode has no escapes\n"},
        // Both columns are cut to the same limit; the byte line shows the
        // difference that the cut hides.
        DiffCase{"long_strings", "s = 'a string long enough to run past the column:\\t';\n",
                 "PUSHSTR \"a string long enough to run past the column: \"; ASS \"s\"; POP 1; "
                 "RETURN 0",
                 "    compiled (#source)                             expected (#bytecode)\n"
                 "> 0 PUSHSTR \"a string long enough to run past...   "
                 "PUSHSTR \"a string long enough to run past...\n"
                 "      strings differ at byte 45 (\"\\t\" != \" \")\n"
                 "      source   2 | s = 'a string long enough to run past the column:\\t';\n"
                 "                 |     ^~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n"
                 "      bytecode 4 | PUSHSTR \"a string long enough to run past the column: \"; "
                 "ASS \"s\"; POP 1; RETURN 0\n"
                 "                 | ^~~~~~~\n"
                 "  1 ASS \"s\"                                        ASS \"s\"\n"
                 "  2 POP 1                                          POP 1\n"
                 "  3 RETURN 0                                       RETURN 0\n"
                 "note: in the strings above, \\n, \\r, \\t, \\\\ and \\xNN stand for one byte "
                 "each; #bytecode has no escapes\n"},
        DiffCase{"string_prefix", "f('ab');\n",
                 "PUSHSTR \"abc\"; PUSHVAR \"f\"; CALL 1, 1; POP 1; RETURN 0",
                 "    compiled (#source)   expected (#bytecode)\n"
                 "> 0 PUSHSTR \"ab\"         PUSHSTR \"abc\"\n"
                 "      strings differ at byte 3 (end of string != \"c\")\n"
                 "      source   2 | f('ab');\n"
                 "                 |   ^~~~\n"
                 "      bytecode 4 | PUSHSTR \"abc\"; PUSHVAR \"f\"; CALL 1, 1; POP 1; RETURN 0\n"
                 "                 | ^~~~~~~\n"
                 "  1 PUSHVAR \"f\"          PUSHVAR \"f\"\n"
                 "  2 CALL 1, 1            CALL 1, 1\n"
                 "  3 POP 1                POP 1\n"},
        // The closing RETURN 0 and every instruction of an empty #source
        // section lie past the section's last line.
        DiffCase{"closing_return", "x;\n", "PUSHVAR \"x\"; POP 1; RETURN 1",
                 "    compiled (#source)   expected (#bytecode)\n"
                 "  0 PUSHVAR \"x\"          PUSHVAR \"x\"\n"
                 "  1 POP 1                POP 1\n"
                 "> 2 RETURN 0             RETURN 1\n"
                 "      source   (end of the #source section)\n"
                 "      bytecode 4 | PUSHVAR \"x\"; POP 1; RETURN 1\n"
                 "                 |                     ^~~~~~\n"},
        DiffCase{"empty_source", "", "PUSHINT 1; RETURN 0",
                 "    compiled (#source)   expected (#bytecode)\n"
                 "> 0 RETURN 0             PUSHINT 1\n"
                 "      source   (end of the #source section)\n"
                 "      bytecode 3 | PUSHINT 1; RETURN 0\n"
                 "                 | ^~~~~~~\n"
                 "  1 (end of program)     RETURN 0\n"},
        // Line numbers of different widths keep both bars in one column.
        DiffCase{"gutter", "x;\n", "PUSHVAR \"x\";\n\n\n\n\n\n\n\n\nPOP 2;\nRETURN 0",
                 "    compiled (#source)   expected (#bytecode)\n"
                 "  0 PUSHVAR \"x\"          PUSHVAR \"x\"\n"
                 "> 1 POP 1                POP 2\n"
                 "      source    2 | x;\n"
                 "                  | ^\n"
                 "      bytecode 13 | POP 2;\n"
                 "                  | ^~~\n"
                 "  2 RETURN 0             RETURN 0\n"}),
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
    std::string spliced = Bless_Splice(c.file, strlen(c.file), sections, "    ONE;\n    TWO;\n");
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
