// Located diagnostics: the place of a section's span in the case file, the
// rendered headline, line and caret, and the hints for the known pitfalls.
#include "cli/view/diagnostic.h"

#include <gtest/gtest.h>

#include <string>

#include "cli.h"
#include "test/testcase.h"

using namespace velk;

using namespace velk::cli;

using namespace velk_cli_test;

namespace {

// Which section of the case file the stage read.
enum class Section { SOURCE, BYTECODE, WHOLE };

// One row of the placement test: a failure as a stage would report it, and the exact text that
// must be printed for it. Unless section is WHOLE, file has to split into its sections, or the
// test stops before it places anything.
struct RenderCase {
    const char *name;
    // A std::string rather than a const char * because control_bytes_escaped holds a zero byte:
    // its row passes the length 13, so the text does not end at that byte.
    std::string file;  // the case file's text
    Section section;   // the text the stage read
    // Counted from the first byte after the section's directive line. In source_first, 13 passes
    // the 7 bytes of `x = 1;` with its newline, then 6 bytes of `y = (2;`, and lands on the `;`.
    // With -1 there is no place, and the headline alone is expected, without line or column.
    int pos_offset;    // as the stage reported, into that section
    // The caret marks the first byte and tildes mark the rest, so 3 gives `^~~`. A length of 0
    // still gets a caret. A span that crosses a line end is cut there: in span_cut_at_line_end, 10
    // bytes from offset 4 leave four marks.
    int pos_length;
    std::string message;  // a Parsing Error's message
    // The complete output, compared byte for byte. It stops at the caret line, or at the headline
    // when there is no place, so a row's message and text must not be ones that bring up a hint.
    std::string expected;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay in the same
// one as RenderCase. Without it a failing row would be printed as raw bytes, and these rows have
// only an index in their test names.
void PrintTo(const RenderCase &c, std::ostream *os)
{
    *os << c.name;
}

class DiagnosticRender : public ::testing::TestWithParam<RenderCase> {};

TEST_P(DiagnosticRender, PlacesTheSpanInTheCaseFile)
{
    const RenderCase &c = GetParam();
    // FILE stays in force for WHOLE rows, whose offsets already count from the start of the file.
    FailureText text = FailureText::FILE;
    if (c.section != Section::WHOLE)
        text = c.section == Section::SOURCE ? FailureText::SOURCE : FailureText::BYTECODE;
    TextModel file(c.file);
    if (c.section != Section::WHOLE) {
        // A section's offset can only be turned into a file position once the directives were
        // found. WHOLE rows skip this check, as their texts have no directives.
        ASSERT_TRUE(file.model.split) << c.file;
    }
    Diagnostic diagnostic;
    diagnostic.heading = "Parsing Error";
    diagnostic.message = c.message;
    Diagnostic_Place(file.model, text, c.pos_offset, c.pos_length, &diagnostic);
    EXPECT_EQ(Diagnostic_Render(file.model, "t.velk", diagnostic, "", false), c.expected);
}

// Long enough to force a cut at the left: the `?` after it sits at offset 121, so the headline
// says column 122 while the excerpt shows just the last 49 of these letters.
const std::string LONG_HEAD(120, 'a');

// The headline's column and the caret's position can differ. The column counts bytes of the file,
// while the caret follows what is printed: in control_bytes_escaped the column is 12, but two
// bytes print as four characters each, so 17 blanks precede the caret. In the UTF-8 row 12 bytes
// become 10 blanks. Long lines keep 100 characters, with `...` at each cut end; a cut at the left
// moves the caret three further right.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiagnosticRender,
    ::testing::Values(
        RenderCase{"source_first", "#source\nx = 1;\ny = (2;\n#bytecode\nRETURN 0\n",
                   Section::SOURCE, 13, 1, "Missing \")\", after sub-expression.",
                   "t.velk:3:7: Parsing Error :: Missing \")\", after sub-expression.\n"
                   "3 | y = (2;\n"
                   "  |       ^\n"},
        RenderCase{"bytecode_first_span",
                   "#bytecode\nRETURN 0\n\n#source\nx = 1;\nfoo = bar baz;\n", Section::SOURCE, 17,
                   3, "Got token \"baz\" where \";\" was expected.",
                   "t.velk:6:11: Parsing Error :: Got token \"baz\" where \";\" was expected.\n"
                   "6 | foo = bar baz;\n"
                   "  |           ^~~\n"},
        RenderCase{"bytecode_section", "#source\nx = 1;\n#bytecode\nPUSHINT 1;\n  ASS x;\n",
                   Section::BYTECODE, 17, 1, "Unexpected character 'x'.",
                   "t.velk:5:7: Parsing Error :: Unexpected character 'x'.\n"
                   "5 |   ASS x;\n"
                   "  |       ^\n"},
        RenderCase{"crlf_lines", "#source\r\nx = 1;\r\ny = (2;\r\n#bytecode\r\nRETURN 0\r\n",
                   Section::SOURCE, 14, 1, "Missing \")\", after sub-expression.",
                   "t.velk:3:7: Parsing Error :: Missing \")\", after sub-expression.\n"
                   "3 | y = (2;\n"
                   "  |       ^\n"},
        // Columns count bytes: the tab is one; the caret line repeats it.
        RenderCase{"tabs_kept", "\tif x:\t\ty = ;\n", Section::WHOLE, 12, 1,
                   "Unexpected token \";\".",
                   "t.velk:1:13: Parsing Error :: Unexpected token \";\".\n"
                   "1 | \tif x:\t\ty = ;\n"
                   "  | \t     \t\t    ^\n"},
        // Out of text: the caret follows the last code, not the directive line.
        RenderCase{"end_of_section", "#source\nx = (1 + 2\n\n# a note\n\n#bytecode\nRETURN 0\n",
                   Section::SOURCE, 29, 0, "Source ended before \")\", after sub-expression.",
                   "t.velk:2:11: Parsing Error :: Source ended before \")\", after "
                   "sub-expression.\n"
                   "2 | x = (1 + 2\n"
                   "  |           ^\n"},
        RenderCase{"span_cut_at_line_end", "x = \"abc\ndef\";\n", Section::WHOLE, 4, 10,
                   "Bad string.",
                   "t.velk:1:5: Parsing Error :: Bad string.\n"
                   "1 | x = \"abc\n"
                   "  |     ^~~~\n"},
        RenderCase{"control_bytes_escaped", std::string("s = \"a\0b\x1b\" c;\n", 13),
                   Section::WHOLE, 11, 1, "Got token \"c\" where \";\" was expected.",
                   "t.velk:1:12: Parsing Error :: Got token \"c\" where \";\" was expected.\n"
                   "1 | s = \"a\\x00b\\x1b\" c;\n"
                   "  |                  ^\n"},
        RenderCase{"utf8_one_blank_per_character", "s = \"\xc3\xa9t\xc3\xa9\" ?;\n", Section::WHOLE,
                   12, 1, "Unexpected token \"?\".",
                   "t.velk:1:13: Parsing Error :: Unexpected token \"?\".\n"
                   "1 | s = \"\xc3\xa9t\xc3\xa9\" ?;\n"
                   "  |           ^\n"},
        RenderCase{"long_line_cut_around_caret", LONG_HEAD + " ?" + std::string(120, 'b') + "\n",
                   Section::WHOLE, 121, 1, "Unexpected token \"?\".",
                   "t.velk:1:122: Parsing Error :: Unexpected token \"?\".\n"
                   "1 | ..." +
                       std::string(49, 'a') + " ?" + std::string(49, 'b') +
                       "...\n"
                       "  |    " +
                       std::string(50, ' ') + "^\n"},
        RenderCase{"long_line_caret_near_start", "x ?" + std::string(200, 'b'), Section::WHOLE, 2,
                   1, "Unexpected token \"?\".",
                   "t.velk:1:3: Parsing Error :: Unexpected token \"?\".\n"
                   "1 | x ?" +
                       std::string(97, 'b') +
                       "...\n"
                       "  |   ^\n"},
        RenderCase{"no_place", "#source\nbreak;\n#bytecode\n", Section::SOURCE, -1, 0,
                   "Break not inside a loop.",
                   "t.velk: Parsing Error :: Break not inside a loop.\n"}));

// Runs the real stage on text so that the hint's keys stay those of the
// messages the library prints; the place is given, as the stage names it.
struct HintCase {
    const char *name;
    // Matched as a string, and anything other than "split" or "compile" is run through the
    // assembler.
    const char *stage;   // "compile", "assemble" or "split"
    std::string text;    // what the stage reads: the whole file
    // Need not be the start of the operator: `=-` in `if a==-1: b;` is found at offset 5, the
    // second `=`, and the hint must still name the whole `==`. For `!=` the marker is the
    // operator's first character.
    std::string marker;  // the place is the first occurrence of it in text
    std::string hint;    // expected; empty: none
};

// Shows the row's name in failure output in place of the bytes of the struct.
void PrintTo(const HintCase &c, std::ostream *os)
{
    *os << c.name;
}

class DiagnosticHint : public ::testing::TestWithParam<HintCase> {};

// Takes the heading and message from a stage that really fails on the text, sets the place from
// the marker, and asks for the hint alone, without rendering.
TEST_P(DiagnosticHint, NamesThePitfall)
{
    const HintCase &c = GetParam();
    Diagnostic diagnostic;
    std::string stage = c.stage;
    if (stage == "split") {
        TestCaseSections sections;
        Error error;
        Error_Init(&error);
        // The text must be refused, since the message under test is the one the splitter gives on
        // failure.
        ASSERT_FALSE(splitTestCaseText(c.text.data(), c.text.size(), &sections, &error));
        diagnostic.heading = "Error";
        // Taken before Error_Free, which releases the error.
        diagnostic.message = error.message;
        Error_Free(&error);
    } else {
        Source *source = SourceOf(c.text);
        StageFailure failure;
        Executable *exe =
            (stage == "compile" ? Pipeline_Compile : Pipeline_Assemble)(source, &failure);
        // Freed before the assertion, which leaves the test when it fails. The failure is read
        // after this, so its heading and message must not depend on the source.
        Source_Free(source);
        ASSERT_EQ(exe, nullptr) << c.text;
        diagnostic.heading = failure.heading;
        diagnostic.message = failure.message;
    }
    size_t at = c.text.find(c.marker);
    // A marker missing from the text would otherwise become offset -1 in the cast below, which
    // means no place, and a row that expects no hint could then pass for the wrong reason.
    ASSERT_NE(at, std::string::npos);
    diagnostic.offset = static_cast<long>(at);
    diagnostic.length = 1;
    TextModel file(c.text, stage == "compile");
    // The comparison is exact, so an empty hint in a row demands that none is given. The summary
    // shows which message the stage printed when a hint no longer matches.
    EXPECT_EQ(Diagnostic_Hint(file.model, diagnostic), c.hint) << Diagnostic_Summary(diagnostic);
}

// Shared start of the three glued-operator hints; each row appends the operator split in the right
// place.
const char *const GLUED = "operator characters written together form one operator: write ";

// Rows with an empty hint guard against hints that fire too widely: a `;` after `x =` is not a
// bare return, and the `:` in `x = a : b;` is not a map literal. The last argument makes each
// row's name part of its test name, so names must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Pitfalls, DiagnosticHint,
    ::testing::Values(
        HintCase{"bang", "compile", "x = !ready;", "!",
                 "Velk has no `!` operator: write `not ready`"},
        HintCase{"bare_return", "compile", "fun f() { return; }", ";",
                 "`return` always needs a value: write `return none;`"},
        HintCase{"empty_value_is_not_a_return", "compile", "x = ;", ";", ""},
        HintCase{"glued_equal", "compile", "if a==-1: b;", "=-",
                 std::string(GLUED) + "`== -` with a space"},
        HintCase{"glued_less", "compile", "if a<=-1: b;", "=-",
                 std::string(GLUED) + "`<= -` with a space"},
        HintCase{"glued_not_equal", "compile", "if a!=-1: b;", "!",
                 std::string(GLUED) + "`!= -` with a space"},
        HintCase{"map_statement", "compile", "{k: v};", ":",
                 "a statement that starts with `{` is a block: put a map literal used as a "
                 "statement in parentheses, `({k: v});`"},
        HintCase{"map_statement_string_key", "compile", "{'k': v};", ":",
                 "a statement that starts with `{` is a block: put a map literal used as a "
                 "statement in parentheses, `({k: v});`"},
        HintCase{"colon_elsewhere", "compile", "x = a : b;", ":", ""},
        HintCase{"lowercase_opcode", "assemble", "pushint 1; RETURN 0", "p",
                 "opcodes are written in capitals: `PUSHINT`"},
        HintCase{"unknown_opcode", "assemble", "PUSHINTEGER 1", "P", ""},
        HintCase{
            "negative_integer", "assemble", "PUSHINT -1; RETURN 0", "-",
            "the bytecode has no negative numbers: the compiler emits `-1` as `PUSHINT 1; NEG`"},
        HintCase{"comment_line", "assemble", "# push\nPUSHINT 1", "#",
                 "the bytecode has no comments: keep notes in the #source section, where `#` "
                 "starts a comment"},
        HintCase{"bytecode_directive", "assemble", "#bytecode\nPUSHINT 1", "#",
                 "`#bytecode` and `#source` lines start the sections of a test case, which "
                 "`velk check` runs: a plain bytecode file has no directives"},
        HintCase{"comment_after_operand", "assemble", "PUSHINT 1 # one\n; RETURN 0", "#",
                 "the bytecode has no comments: keep notes in the #source section, where `#` "
                 "starts a comment"},
        HintCase{"byte_order_mark", "split", "\xEF\xBB\xBF#source\nx;\n#bytecode\n", "\xEF",
                 "the file starts with a UTF-8 byte-order mark, and only white space may come "
                 "before the first directive: save the file without it"},
        HintCase{"line_before_directive", "split", "  # about\n#source\nx;\n#bytecode\n", "#",
                 "only white space may come before the first directive: move this `#` line "
                 "into the #source section, where it is a comment"},
        HintCase{"missing_directive", "split", "#source\nx;\n", "#", ""}),
    [](const ::testing::TestParamInfo<HintCase> &info) { return std::string(info.param.name); });

// A plain TEST can share the name DiagnosticHint with the fixture because the parameterised tests
// are registered under the prefix `Pitfalls/`.
TEST(DiagnosticHint, SplitterOffsetInTheMessageStandsInForAPlace)
{
    TextModel file("\n\n# about\n#source\nx;\n#bytecode\n");
    // The -1 leaves the number in the message as the only clue to the place. Offset 2 is the `#`
    // of `# about`, after two newlines, so a hint is due.
    Diagnostic diagnostic{"Error", "Expected a directive at offset 2", -1, 0};
    EXPECT_NE(Diagnostic_Hint(file.model, diagnostic), "");
    // Same file and wording, but offset 0 is a newline and not a `#`, so there is nothing to hint
    // at.
    diagnostic.message = "Expected a directive at offset 0";
    EXPECT_EQ(Diagnostic_Hint(file.model, diagnostic), "");
}

TEST(DiagnosticRender, HintLineAndColourUnderTheCaret)
{
    TextModel file("x = !y;\n", true);
    // The message is written out here, not taken from the compiler, so a change in the library's
    // wording shows up in the `bang` row above and not in this test.
    Diagnostic diagnostic{"Internal Error",
                          "Unexpected token \"!\" where a primary expression was expected.", 4, 1};
    // The prefix of two blanks must start each line, the hint's included. Colour wraps only the
    // heading, the caret and the word `hint:`, and must not shift the caret, which stays under the
    // `!` at offset 4. The hint takes the operand `y` from the line itself.
    EXPECT_EQ(Diagnostic_Render(file.model, "p.vs", diagnostic, "  ", true),
              "  p.vs:1:5: \x1b[0;31mInternal Error\x1b[0m :: Unexpected token \"!\" where a "
              "primary expression was expected.\n"
              "  1 | x = !y;\n"
              "    |     \x1b[0;32m^\x1b[0m\n"
              "  \x1b[1mhint:\x1b[0m Velk has no `!` operator: write `not y`\n");
}

}  // namespace
