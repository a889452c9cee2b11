// The library's located diagnostics, as velk and an embedder print them:
// each row runs the real stage on a text through the library's C++ face,
// whose rendering must be the row's text byte for byte, and through velk's
// pipeline, whose case model places the failure by its own line index and
// reads the hidden lines from its own view of the source: velk must print
// the same, with and without colour and indent.
#include <gtest/gtest.h>

#include <string>

#include "cli/model/case_model.h"
#include "cli/model/pipeline.h"
#include "cli/view/diagnostic.h"
#include "velk/velk.hpp"

#include "bytecode.h"

using namespace velk;

namespace {

// One row serves both printers: text is handed to the library and to velk's pipeline, and expected
// is what both must print. Each text has to fail in its stage, as a text that gets through ends
// the test before anything is compared.
struct SameTextCase {
    const char *name;
    bool assemble;         // the stage: the assembler, else the compiler
    // A std::string can hold a NUL, but only when its length is given: nul_in_a_token passes 11,
    // since a plain literal would end at the NUL and leave "s = a".
    std::string text;      // what it reads
    // The head gives line and column, both counted from 1; the source line, a marker line and, for
    // some mistakes, a hint follow. In span_of_a_token "baz" starts at byte 11, which gives 1:11
    // and a marker three wide. In ran_out_of_text the marker stands just past the last code, at
    // column 11 after the ten bytes of "x = (1 + 2", and not on the blank or comment lines that
    // follow.
    std::string expected;  // the rendering without colour or indent
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// SameTextCase. Without it a failing row would be shown as a dump of the object's bytes instead of
// its name.
void PrintTo(const SameTextCase &c, std::ostream *os)
{
    *os << c.name;
}

class LibraryDiagnostic : public ::testing::TestWithParam<SameTextCase> {};

TEST_P(LibraryDiagnostic, RendersTheTextVelkPrints)
{
    const SameTextCase &c = GetParam();
    Source *source = SourceOf(c.text);
    cli::StageFailure failure;
    // Both stages can be called in the same way, so the conditional picks the function and a
    // single call serves both. The reason for a refusal comes back through failure, while the
    // returned pointer is null.
    Executable *exe =
        (c.assemble ? cli::Pipeline_Assemble : cli::Pipeline_Compile)(source, &failure);
    // The source is freed before the assertion, because a failed ASSERT returns from the test at
    // once and would leak it. The failure is still read below, so it must not depend on the source
    // staying alive.
    Source_Free(source);
    ASSERT_EQ(exe, nullptr) << "the text must be refused";
    cli::CaseModel model;
    // The second argument is the opposite of assemble: true when the text is source, false when it
    // is bytecode. The model is a plain one, so a "#bytecode" line in a row is ordinary text that
    // the assembler stumbles over, not the start of a section.
    cli::CaseModel_BuildPlain(c.text, !c.assemble, nullptr, &model);
    cli::Diagnostic velk_own = cli::Diagnostic_OfFailure(failure, model);

    // The library gets the name "t.velk" along with the text, and that name heads each expected
    // rendering. Diagnostic_Render is given the same name below, or the comparison would differ
    // from the first word on.
    Result<Program> result =
        c.assemble ? AssembleText(c.text, "t.velk") : CompileText(c.text, "t.velk");
    // The test stops here if the library accepts a text that the pipeline refused, since there is
    // then no diagnosis to compare.
    ASSERT_FALSE(result.ok());
    const Diagnosis &diagnosis = result.diagnosis();
    // Heading and message are compared before the full renderings, so that a difference in wording
    // is told apart from one in the place, the layout or the hint.
    EXPECT_EQ(diagnosis.heading(), velk_own.heading);
    EXPECT_EQ(diagnosis.message(), velk_own.message);
    // This check ties the library to the row's fixed text. The loop below compares the two
    // printers with each other, so without this line a change made to both alike would go
    // unnoticed.
    EXPECT_EQ(diagnosis.render(false, ""), c.expected);
    // Of the four combinations, the one without colour and indent also ties velk's output to
    // expected, through the check above.
    for (bool colour : {false, true}) {
        for (std::string_view indent : {"", "    "}) {
            // The two calls take colour and indent in opposite order. The message names both,
            // because the four combinations fail on this same line.
            EXPECT_EQ(diagnosis.render(colour, indent),
                      cli::Diagnostic_Render(model, "t.velk", velk_own, indent, colour))
                << "colour " << colour << ", indent \"" << indent << "\"";
        }
    }
}

// This is long enough on each side of the "?" for the line to be cut at both ends. After the four
// bytes of "x = ", the 130 letters and a blank, the "?" is at column 136, which the head keeps
// although the shown line begins with "...".
const std::string WIDE(130, 'b');

INSTANTIATE_TEST_SUITE_P(
    Stages, LibraryDiagnostic,
    ::testing::Values(
        SameTextCase{"missing_paren", false, "x = 1;\ny = (2;\n",
                     "t.velk:2:7: Parsing Error :: Missing \")\", after sub-expression.\n"
                     "2 | y = (2;\n"
                     "  |       ^\n"},
        SameTextCase{"span_of_a_token", false, "foo = bar baz;\n",
                     "t.velk:1:11: Parsing Error :: Got token \"baz\" where \";\" was expected.\n"
                     "1 | foo = bar baz;\n"
                     "  |           ^~~\n"},
        SameTextCase{"generator_refusal", false, "break;\n",
                     "t.velk:1:1: Compilation Error :: Break not inside a loop.\n"
                     "1 | break;\n"
                     "  | ^~~~~\n"},
        SameTextCase{"crlf_lines", false, "x = 1;\r\ny = (2;\r\n",
                     "t.velk:2:7: Parsing Error :: Missing \")\", after sub-expression.\n"
                     "2 | y = (2;\n"
                     "  |       ^\n"},
        SameTextCase{"tabs_repeated", false, "\tif x:\t\ty = ;\n",
                     "t.velk:1:13: Internal Error :: Unexpected token \";\" where a primary "
                     "expression was expected.\n"
                     "1 | \tif x:\t\ty = ;\n"
                     "  | \t     \t\t    ^\n"},
        SameTextCase{
            "ran_out_of_text", false, "x = (1 + 2\n\n# a note\n\n",
            "t.velk:1:11: Parsing Error :: Source ended before \")\", after sub-expression.\n"
            "1 | x = (1 + 2\n"
            "  |           ^\n"},
        SameTextCase{
            "ran_out_after_a_string_with_a_hash", false, "x = (\"# not a note\"\n\n",
            "t.velk:1:20: Parsing Error :: Source ended before \")\", after sub-expression.\n"
            "1 | x = (\"# not a note\"\n"
            "  |                    ^\n"},
        SameTextCase{"open_string_at_the_end", false, "x = \"abc\n\n",
                     "t.velk:1:5: Parsing Error :: Source ended inside string literal.\n"
                     "1 | x = \"abc\n"
                     "  |     ^~~~\n"},
        SameTextCase{"lone_cr_lines", false, "x = 1;\ry = (2;\rz = 3;\r",
                     "t.velk:2:7: Parsing Error :: Missing \")\", after sub-expression.\n"
                     "2 | y = (2;\n"
                     "  |       ^\n"},
        SameTextCase{"comment_hides_lines", false, "x = 1; # note\ry = 2;\rz = 3;\nw = (4;\n",
                     "t.velk:4:7: Parsing Error :: Missing \")\", after sub-expression.\n"
                     "4 | w = (4;\n"
                     "  |       ^\n"
                     "hint: a carriage return alone ends a line here, but a `#` comment runs to "
                     "the next line feed: the comment on line 1 hides lines 2 to 3 from the "
                     "compiler (end the lines with line feeds)\n"},
        SameTextCase{"comment_hides_one_line", false, "# note\rx = 1;\ny = ;\n",
                     "t.velk:3:5: Internal Error :: Unexpected token \";\" where a primary "
                     "expression was expected.\n"
                     "3 | y = ;\n"
                     "  |     ^\n"
                     "hint: a carriage return alone ends a line here, but a `#` comment runs to "
                     "the next line feed: the comment on line 1 hides line 2 from the compiler "
                     "(end the lines with line feeds)\n"},
        SameTextCase{"nul_in_a_token", false, std::string("s = a\0b c;\n", 11),
                     "t.velk:1:6: Parsing Error :: Got token \"\\x00\" where \";\" was expected.\n"
                     "1 | s = a\\x00b c;\n"
                     "  |      ^~~~\n"},
        SameTextCase{"escape_byte", false, "s = \"a\x1b\" c;\n",
                     "t.velk:1:10: Parsing Error :: Got token \"c\" where \";\" was expected.\n"
                     "1 | s = \"a\\x1b\" c;\n"
                     "  |             ^\n"},
        SameTextCase{"utf8_before_the_place", false, "s = \"\xc3\xa9t\xc3\xa9\" ?;\n",
                     "t.velk:1:13: Parsing Error :: Got token \"?\" where \";\" was expected.\n"
                     "1 | s = \"\xc3"
                     "\xa9"
                     "t\xc3"
                     "\xa9"
                     "\" ?;\n"
                     "  |           ^\n"},
        SameTextCase{"long_line_cut_around_caret", false, "x = " + WIDE + " ? " + WIDE + ";\n",
                     "t.velk:1:136: Parsing Error :: Got token \"?\" where \";\" was expected.\n"
                     "1 | ...bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb ? "
                     "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb...\n"
                     "  |                                                      ^\n"},
        SameTextCase{"long_line_with_utf8_at_the_cut", false,
                     "s = \"" + std::string(60, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9" +
                         std::string(40, 'c') + "\" ?" + std::string(80, 'd') + "\n",
                     "t.velk:1:114: Parsing Error :: Got token \"?\" where \";\" was expected.\n"
                     "1 | ...aa\xc3"
                     "\xa9"
                     "\xc3"
                     "\xa9"
                     "\xc3"
                     "\xa9"
                     "cccccccccccccccccccccccccccccccccccccccc\" "
                     "?ddddddddddddddddddddddddddddddddddddddddddddddddd...\n"
                     "  |                                                   ^\n"},
        SameTextCase{"hint_bang", false, "x = !ready;\n",
                     "t.velk:1:5: Internal Error :: Unexpected token \"!\" where a primary "
                     "expression was expected.\n"
                     "1 | x = !ready;\n"
                     "  |     ^\n"
                     "hint: Velk has no `!` operator: write `not ready`\n"},
        SameTextCase{"hint_glued_operators", false, "if a==-1: b;\n",
                     "t.velk:1:6: Internal Error :: Unexpected token \"=\" where a primary "
                     "expression was expected.\n"
                     "1 | if a==-1: b;\n"
                     "  |      ^\n"
                     "hint: operator characters written together form one operator: write `== -` "
                     "with a space\n"},
        SameTextCase{"hint_map_statement", false, "{k: v};\n",
                     "t.velk:1:3: Parsing Error :: Got token \":\" where \";\" was expected.\n"
                     "1 | {k: v};\n"
                     "  |   ^\n"
                     "hint: a statement that starts with `{` is a block: put a map literal used as "
                     "a statement in parentheses, `({k: v});`\n"},
        SameTextCase{"hint_bare_return", false, "fun f() { return; }\n",
                     "t.velk:1:17: Internal Error :: Unexpected token \";\" where a primary "
                     "expression was expected.\n"
                     "1 | fun f() { return; }\n"
                     "  |                 ^\n"
                     "hint: `return` always needs a value: write `return none;`\n"},
        SameTextCase{
            "assembler_unknown_character", true, "PUSHINT 1;\n  ASS x;\n",
            "t.velk:2:3: Internal Error :: Promise values can't be provided as string operands.\n"
            "2 |   ASS x;\n"
            "  |   ^~~\n"},
        SameTextCase{"hint_lowercase_opcode", true, "pushint 1; RETURN 0",
                     "t.velk:1:1: Assemblation Error :: Opcode pushint doesn't exist.\n"
                     "1 | pushint 1; RETURN 0\n"
                     "  | ^~~~~~~\n"
                     "hint: opcodes are written in capitals: `PUSHINT`\n"},
        SameTextCase{"hint_negative_number", true, "PUSHINT -1; RETURN 0",
                     "t.velk:1:9: Assemblation Error :: Unexpected character '-'.\n"
                     "1 | PUSHINT -1; RETURN 0\n"
                     "  |         ^\n"
                     "hint: the bytecode has no negative numbers: the compiler emits `-1` as "
                     "`PUSHINT 1; NEG`\n"},
        SameTextCase{"hint_bytecode_comment", true, "# push\nPUSHINT 1",
                     "t.velk:1:1: Assemblation Error :: Missing opcode.\n"
                     "1 | # push\n"
                     "  | ^\n"
                     "hint: the bytecode has no comments: keep notes in the #source section, where "
                     "`#` starts a comment\n"},
        SameTextCase{
            "hint_bytecode_directive", true, "#bytecode\nPUSHINT 1; RETURN 0\n",
            "t.velk:1:1: Assemblation Error :: Missing opcode.\n"
            "1 | #bytecode\n"
            "  | ^\n"
            "hint: `#bytecode` and `#source` lines start the sections of a test case, which "
            "`velk check` runs: a plain bytecode file has no directives\n"},
        SameTextCase{
            "hint_source_directive_after_code", true, "PUSHINT 1;\n#source; RETURN 0\n",
            "t.velk:2:1: Assemblation Error :: Missing opcode.\n"
            "2 | #source; RETURN 0\n"
            "  | ^\n"
            "hint: `#bytecode` and `#source` lines start the sections of a test case, which "
            "`velk check` runs: a plain bytecode file has no directives\n"},
        // A letter after the word makes no directive: a comment, as in the
        // splitter.
        SameTextCase{"hint_directive_word_in_a_comment", true, "#bytecodes\nPUSHINT 1",
                     "t.velk:1:1: Assemblation Error :: Missing opcode.\n"
                     "1 | #bytecodes\n"
                     "  | ^\n"
                     "hint: the bytecode has no comments: keep notes in the #source section, where "
                     "`#` starts a comment\n"},
        SameTextCase{"assembler_ran_out", true, "PUSHINT",
                     "t.velk:1:1: Internal Error :: Instruction PUSHINT expects 1 operands, but 0 "
                     "were provided.\n"
                     "1 | PUSHINT\n"
                     "  | ^~~~~~~\n"},
        SameTextCase{"assembler_ran_out_before_a_hash_line", true, "PUSHINT\n# note\n",
                     "t.velk:2:1: Assemblation Error :: Unexpected character '#'.\n"
                     "2 | # note\n"
                     "  | ^\n"
                     "hint: the bytecode has no comments: keep notes in the #source section, where "
                     "`#` starts a comment\n"}),
    [](const ::testing::TestParamInfo<SameTextCase> &info) {
        // A row can be run alone by its name, as in
        // Stages/LibraryDiagnostic.RendersTheTextVelkPrints/missing_paren. gtest accepts only
        // names that are unique in the suite and made of letters, digits and underscores, so a new
        // row has to keep to that.
        return std::string(info.param.name);
    });

}  // namespace
