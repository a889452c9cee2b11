// velk check's failure views: the aligned view, its headline, and the
// unified diff of both listings.
#include <gtest/gtest.h>

#include <string>

#include "cli.h"
#include "cli/view/align.h"
#include "cli/view/diff.h"
#include "cli/view/rows.h"
#include "unified_patch.h"

using namespace velk;

using namespace velk::cli;

using namespace velk_cli_test;

namespace {

// A test case run in a temporary folder, released with the object.
struct FailedCase {
    // The folder is the first member, so it is destroyed last: the destructor body releases the
    // run, then the model, the run and at the end the folder go away. The case file therefore
    // exists for as long as any member could need it, and ViewLabels can run the tool on it again.
    TempDir dir;
    CaseRun run;
    CaseModel model;
    // Writes one case file from the two sections, runs it and builds the model that the views are
    // made from. The source must be empty or end in a line feed, or "#bytecode" would be glued to
    // its last line. A source of n lines puts the first bytecode line at line n + 3 of the file:
    // one line gives "bytecode 4" in the views below, an empty source gives "bytecode 3".
    FailedCase(const std::string &source, const std::string &bytecode)
    {
        std::string path =
            dir.Write("case.velk", std::string("#source\n") + source + "#bytecode\n" + bytecode);
        CaseRun_Execute(path.c_str(), &run);
        CaseModel_OfRun(run, &model);
        // A constructor cannot use ASSERT_EQ, which returns a value-less return from the function.
        // The expectation only records the failure and the object is still built, which is why
        // each test asks failed() before it goes on.
        EXPECT_EQ(run.result, TEST_FAILED) << run.failure.heading << " :: " << run.failure.message;
    }
    ~FailedCase() { CaseRun_Release(&run); }
    bool failed() const { return run.result == TEST_FAILED; }
    // Built afresh on each call. The tests pass the result straight to a Diff_ function while the
    // FailedCase is still in scope, so the model and the log it is made from are alive during the
    // call.
    DiffInput input() const { return Diff_InputOf(model, run.log); }
};

struct ViewCase {
    // Becomes the last part of the test's name, so it must be unique within the table and hold
    // only letters, digits and underscores, as GoogleTest requires.
    const char *name;
    const char *source;    // the #source section
    const char *bytecode;  // the #bytecode section
    // The whole output, compared byte for byte: the padding of the columns, the notes at the end
    // and the last line feed all count.
    const char *view;
};

// GoogleTest finds this by the namespace of its argument, so it has to stay beside the type.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const ViewCase &c, std::ostream *os)
{
    *os << c.name;
}

// Two TEST_P bodies share this fixture, so a row added to the table is checked twice: once against
// its written view, and once by applying its unified diff. The plain TESTs of the same name do not
// clash with it, because the parameterized ones are registered under "Differences/AlignedView".
class AlignedView : public ::testing::TestWithParam<ViewCase> {};

TEST_P(AlignedView, ShowsTheRealEditAndNothingElse)
{
    const ViewCase &c = GetParam();
    FailedCase failed(c.source, c.bytecode);
    // If the case did not fail, the constructor has already recorded that; comparing a view as
    // well would only bury the real cause.
    if (failed.failed()) {
        EXPECT_EQ(Diff_Render(failed.input(), false, ""), c.view) << failed.run.log;
    }
}

// A loop, for the cases about targets: the author's labels are top and done.
#define LOOP_SOURCE "x = 0;\nwhile x < 3:\n    x = x + 1;\ny = x;\n"
#define LOOP_HEAD "\tPUSHINT 0;\n\tASS \"x\";\n\tPOP 1;\n"
// Ten instructions, indexes 3 to 12 when the whole head comes first, with "top" on 3. The jumps
// name labels instead of indexes, so the same text still assembles to the right targets when a
// case shifts it.
#define LOOP_BODY                                                                             \
    "top:\tPUSHVAR \"x\";\n\tPUSHINT 3;\n\tLSS;\n\tJUMPIFNOTANDPOP done;\n\tPUSHVAR \"x\";\n" \
    "\tPUSHINT 1;\n\tADD;\n\tASS \"x\";\n\tPOP 1;\n\tJUMP top;\n"
// With head and body in front, "done" is index 13. One extra instruction before it makes that 14,
// so the JUMPIFNOTANDPOP at index 6 has a different operand in each program although both say
// "done". That is what the "index 6 above" line of the "deleted" case reports.
#define LOOP_TAIL "done:\tPUSHVAR \"x\";\n\tASS \"y\";\n\tPOP 1;\n\tRETURN 0;\n"

// How to read the expected views: a row opens with ">" for a changed pair, "+" for an instruction
// only the compiled program has, "-" for one only #bytecode has, and a blank for an equal pair.
// The two indexes follow, then the two columns. Up to three equal rows surround a hunk, and only
// the first differing row of a hunk carries the excerpts from the file. In "opcode" the changes at
// 6 and 9 have just two equal rows between them, so they form one hunk and the second has no
// excerpt.
INSTANTIATE_TEST_SUITE_P(
    Differences, AlignedView,
    ::testing::Values(
        ViewCase{"opcode", "# long enough to show the context window\nx = a - b * c / d;\n",
                 "PUSHVAR \"a\"; PUSHVAR \"b\"; PUSHVAR \"c\"; MUL; PUSHVAR \"d\"; DIV; ADD;\n"
                 "ASS \"x\"; POP 1; RETURN 0; RETURN 0",
                 "        compiled (#source)   expected (#bytecode)\n"
                 "   3  3 MUL                  MUL\n"
                 "   4  4 PUSHVAR \"d\"          PUSHVAR \"d\"\n"
                 "   5  5 DIV                  DIV\n"
                 ">  6  6 SUB                  ADD\n"
                 "          source   3 | x = a - b * c / d;\n"
                 "                     |     ^~~~~~~~~~~~~\n"
                 "          bytecode 5 | PUSHVAR \"a\"; PUSHVAR \"b\"; PUSHVAR \"c\"; MUL; PUSHVAR "
                 "\"d\"; DIV; ADD;\n"
                 "                     |                                                           "
                 "    ^~~\n"
                 "   7  7 ASS \"x\"              ASS \"x\"\n"
                 "   8  8 POP 1                POP 1\n"
                 "-     9                      RETURN 0\n"
                 "   9 10 RETURN 0             RETURN 0\n"},
        // One instruction that the #bytecode section lacks, before both
        // jumps: the jumps still line up, by the author's labels.
        ViewCase{"inserted", LOOP_SOURCE, "\tPUSHINT 0;\n\tASS \"x\";\n" LOOP_BODY LOOP_TAIL,
                 "      compiled (#source)   expected (#bytecode)\n"
                 "  0 0 PUSHINT 0            PUSHINT 0\n"
                 "  1 1 ASS \"x\"              ASS \"x\"\n"
                 "+ 2   POP 1\n"
                 "        source   2 | x = 0;\n"
                 "                   | ^\n"
                 "  3 2 top: PUSHVAR \"x\"     top: PUSHVAR \"x\"\n"
                 "  4 3 PUSHINT 3            PUSHINT 3\n"
                 "  5 4 LSS                  LSS\n"},
        ViewCase{"deleted", LOOP_SOURCE, LOOP_HEAD LOOP_BODY "\tPOP 1;\n" LOOP_TAIL,
                 "index 6 above: JUMPIFNOTANDPOP -> done in both programs; only its target's "
                 "index differs, moved by the rows below\n"
                 "        compiled (#source)   expected (#bytecode)\n"
                 "  10 10 ASS \"x\"              ASS \"x\"\n"
                 "  11 11 POP 1                POP 1\n"
                 "  12 12 JUMP -> top          JUMP -> top\n"
                 "-    13                      POP 1\n"
                 "          bytecode 20 | \tPOP 1;\n"
                 "                      | \t^~~\n"
                 "  13 14 done: PUSHVAR \"x\"    done: PUSHVAR \"x\"\n"
                 "  14 15 ASS \"y\"              ASS \"y\"\n"
                 "  15 16 POP 1                POP 1\n"},
        ViewCase{"moved", "x = 1;\ny = 2;\nz = 3;\n",
                 "PUSHINT 1; ASS \"x\"; POP 1;\nASS \"y\"; PUSHINT 2; POP 1;\n"
                 "PUSHINT 3; ASS \"z\"; POP 1; RETURN 0",
                 "      compiled (#source)   expected (#bytecode)\n"
                 "  0 0 PUSHINT 1            PUSHINT 1\n"
                 "  1 1 ASS \"x\"              ASS \"x\"\n"
                 "  2 2 POP 1                POP 1\n"
                 "-   3                      ASS \"y\"\n"
                 "        bytecode 7 | ASS \"y\"; PUSHINT 2; POP 1;\n"
                 "                   | ^~~\n"
                 "  3 4 PUSHINT 2            PUSHINT 2\n"
                 "+ 4   ASS \"y\"\n"
                 "  5 5 POP 1                POP 1\n"
                 "  6 6 PUSHINT 3            PUSHINT 3\n"
                 "  7 7 ASS \"z\"              ASS \"z\"\n"},
        // A jump to another place is one changed row, named by labels.
        ViewCase{"jump_target", LOOP_SOURCE,
                 LOOP_HEAD "top:\tPUSHVAR \"x\";\n\tPUSHINT 3;\n\tLSS;\n\tJUMPIFNOTANDPOP done;\n"
                           "\tPUSHVAR \"x\";\n\tPUSHINT 1;\n\tADD;\n\tASS \"x\";\n\tPOP 1;\n\tJUMP "
                           "done;\n" LOOP_TAIL,
                 "        compiled (#source)   expected (#bytecode)\n"
                 "   9  9 ADD                  ADD\n"
                 "  10 10 ASS \"x\"              ASS \"x\"\n"
                 "  11 11 POP 1                POP 1\n"
                 "> 12 12 JUMP -> top          JUMP -> done\n"
                 "          source    3 | while x < 3:\n"
                 "                      | ^~~~~~~~~~~~\n"
                 "          bytecode 19 | \tJUMP done;\n"
                 "                      | \t^~~~\n"
                 "  13 13 done: PUSHVAR \"x\"    done: PUSHVAR \"x\"\n"
                 "  14 14 ASS \"y\"              ASS \"y\"\n"
                 "  15 15 POP 1                POP 1\n"},
        ViewCase{"far_apart", "a = 1;\nb = 2;\nc = 3;\nd = 4;\ne = 5;\n",
                 "PUSHINT 7; ASS \"a\"; POP 1; PUSHINT 2; ASS \"b\"; POP 1; PUSHINT 3; ASS \"c\";\n"
                 "POP 1; PUSHINT 4; ASS \"d\"; POP 1; PUSHINT 5; ASS \"e\"; POP 1; RETURN 1",
                 "        compiled (#source)   expected (#bytecode)\n"
                 ">  0  0 PUSHINT 1            PUSHINT 7\n"
                 "          source   2 | a = 1;\n"
                 "                     |     ^\n"
                 "          bytecode 8 | PUSHINT 7; ASS \"a\"; POP 1; PUSHINT 2; ASS \"b\"; POP 1; "
                 "PUSHINT 3; ASS \"c\";\n"
                 "                     | ^~~~~~~\n"
                 "   1  1 ASS \"a\"              ASS \"a\"\n"
                 "   2  2 POP 1                POP 1\n"
                 "   3  3 PUSHINT 2            PUSHINT 2\n"
                 "  ...\n"
                 "  12 12 PUSHINT 5            PUSHINT 5\n"
                 "  13 13 ASS \"e\"              ASS \"e\"\n"
                 "  14 14 POP 1                POP 1\n"
                 "> 15 15 RETURN 0             RETURN 1\n"
                 "          source   (end of the #source section)\n"
                 "          bytecode 9 | POP 1; PUSHINT 4; ASS \"d\"; POP 1; PUSHINT 5; ASS \"e\"; "
                 "POP 1; RETURN 1\n"
                 "                     |                                                           "
                 "   ^~~~~~\n"},
        // Floats show the text that assembles to them, ready to paste.
        // Jumps written as indexes: the view's labels for their targets
        // are marked as not the author's.
        ViewCase{"index_targets", "while x: y;\nz;\n",
                 "PUSHVAR \"x\"; JUMPIFNOTANDPOP 5; PUSHVAR \"y\"; POP 1; JUMP 0;\n"
                 "PUSHVAR \"q\"; POP 1; RETURN 0\n",
                 "      compiled (#source)   expected (#bytecode)\n"
                 "  2 2 PUSHVAR \"y\"          PUSHVAR \"y\"\n"
                 "  3 3 POP 1                POP 1\n"
                 "  4 4 JUMP -> L0           JUMP -> L0*\n"
                 "> 5 5 L1: PUSHVAR \"z\"      L1*: PUSHVAR \"q\"\n"
                 "        strings differ at byte 1 (\"z\" != \"q\")\n"
                 "        source   3 | z;\n"
                 "                   | ^\n"
                 "        bytecode 6 | PUSHVAR \"q\"; POP 1; RETURN 0\n"
                 "                   | ^~~~~~~\n"
                 "  6 6 POP 1                POP 1\n"
                 "  7 7 RETURN 0             RETURN 0\n"
                 "note: a label marked * in the expected column is not written on that instruction "
                 "in #bytecode\n"},
        // The headline names the jump, whose target moved: the first hunk
        // starts far after it.
        ViewCase{"headline_before_the_hunk", "if a: { b; c; d; e; }\nf;\n",
                 "PUSHVAR \"a\";\nJUMPIFNOTANDPOP end;\nPUSHVAR \"b\";\nPOP 1;\nPUSHVAR \"c\";\n"
                 "POP 1;\nPUSHVAR \"d\";\nPOP 1;\nPUSHVAR \"e\";\nPOP 1;\nPUSHVAR \"q\";\nPOP 1;\n"
                 "end: PUSHVAR \"f\";\nPOP 1;\nRETURN 0;\n",
                 "index 1 above: JUMPIFNOTANDPOP -> end in both programs; only its target's "
                 "index differs, moved by the rows below\n"
                 "        compiled (#source)   expected (#bytecode)\n"
                 "   7  7 POP 1                POP 1\n"
                 "   8  8 PUSHVAR \"e\"          PUSHVAR \"e\"\n"
                 "   9  9 POP 1                POP 1\n"
                 "-    10                      PUSHVAR \"q\"\n"
                 "          bytecode 15 | PUSHVAR \"q\";\n"
                 "                      | ^~~~~~~\n"
                 "-    11                      POP 1\n"
                 "  10 12 end: PUSHVAR \"f\"     end: PUSHVAR \"f\"\n"
                 "  11 13 POP 1                POP 1\n"
                 "  12 14 RETURN 0             RETURN 0\n"},
        ViewCase{"float_digits", "y = 0.3;\n", "PUSHFLT 0.3;\nASS \"y\";\nPOP 1;\nRETURN 0\n",
                 "      compiled (#source)           expected (#bytecode)\n"
                 "> 0 0 PUSHFLT 0.2999999999999999   PUSHFLT 0.3\n"
                 "        source   2 | y = 0.3;\n"
                 "                   |     ^~~\n"
                 "        bytecode 4 | PUSHFLT 0.3;\n"
                 "                   | ^~~~~~~\n"
                 "  1 1 ASS \"y\"                      ASS \"y\"\n"
                 "  2 2 POP 1                        POP 1\n"
                 "  3 3 RETURN 0                     RETURN 0\n"},
        ViewCase{"float_without_text", "x = 1.7;\n", "PUSHFLT 1.5; ASS \"x\"; POP 1; RETURN 0",
                 "      compiled (#source)               expected (#bytecode)\n"
                 "> 0 0 PUSHFLT 1.7 (no bytecode text)   PUSHFLT 1.5\n"
                 "        source   2 | x = 1.7;\n"
                 "                   |     ^~~\n"
                 "        bytecode 4 | PUSHFLT 1.5; ASS \"x\"; POP 1; RETURN 0\n"
                 "                   | ^~~~~~~\n"
                 "  1 1 ASS \"x\"                          ASS \"x\"\n"
                 "  2 2 POP 1                            POP 1\n"
                 "  3 3 RETURN 0                         RETURN 0\n"},
        // The expected program ends early. The escaped tab brings the
        // closing note.
        ViewCase{"shorter", "s = 'a\tb';\n", "PUSHSTR \"a\tb\"; ASS \"s\"",
                 "      compiled (#source)   expected (#bytecode)\n"
                 "  0 0 PUSHSTR \"a\\tb\"       PUSHSTR \"a\\tb\"\n"
                 "  1 1 ASS \"s\"              ASS \"s\"\n"
                 "+ 2   POP 1\n"
                 "        source   2 | s = 'a\tb';\n"
                 "                   | ^\n"
                 "+ 3   RETURN 0\n"
                 "note: in the strings above, \\n, \\r, \\t, \\\", \\\\ and \\xNN stand for one "
                 "byte each; #bytecode has no escapes\n"},
        // Both columns are cut to the same limit; the byte line shows the
        // difference that the cut hides.
        ViewCase{"long_strings", "s = 'a string long enough to run past the column:\\t';\n",
                 "PUSHSTR \"a string long enough to run past the column: \"; ASS \"s\"; POP 1; "
                 "RETURN 0",
                 "      compiled (#source)                             expected (#bytecode)\n"
                 "> 0 0 PUSHSTR \"a string long enough to run past...   PUSHSTR \"a string long "
                 "enough to run past...\n"
                 "        strings differ at byte 45 (\"\\t\" != \" \")\n"
                 "        source   2 | s = 'a string long enough to run past the column:\\t';\n"
                 "                   |     ^~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n"
                 "        bytecode 4 | PUSHSTR \"a string long enough to run past the column: \"; "
                 "ASS \"s\"; POP 1; RETURN 0\n"
                 "                   | ^~~~~~~\n"
                 "  1 1 ASS \"s\"                                        ASS \"s\"\n"
                 "  2 2 POP 1                                          POP 1\n"
                 "  3 3 RETURN 0                                       RETURN 0\n"
                 "note: in the strings above, \\n, \\r, \\t, \\\", \\\\ and \\xNN stand for one "
                 "byte each; #bytecode has no escapes\n"},
        // Strings that differ inside one UTF-8 character: the byte line
        // escapes the lone byte, which is no character of its own.
        ViewCase{"inside_a_character", "f('caf\xc3\xa9');\n",
                 "PUSHSTR \"caf\xc3\xa8\"; PUSHVAR \"f\"; CALL 1, 1; POP 1; RETURN 0",
                 "      compiled (#source)   expected (#bytecode)\n"
                 "> 0 0 PUSHSTR \"caf\xc3\xa9\"      PUSHSTR \"caf\xc3\xa8\"\n"
                 "        strings differ at byte 5 (\"\\xa9\" != \"\\xa8\")\n"
                 "        source   2 | f('caf\xc3\xa9');\n"
                 "                   |   ^~~~~~~\n"
                 "        bytecode 4 | PUSHSTR \"caf\xc3\xa8\"; PUSHVAR \"f\"; CALL 1, 1; POP 1; "
                 "RETURN 0\n"
                 "                   | ^~~~~~~\n"
                 "  1 1 PUSHVAR \"f\"          PUSHVAR \"f\"\n"
                 "  2 2 CALL 1, 1            CALL 1, 1\n"
                 "  3 3 POP 1                POP 1\n"},
        // A double quote inside a string is escaped, in both columns and
        // on the byte line, so that it cannot be taken for the string's end.
        ViewCase{"quote_inside_a_string", "f('a\"b');\n",
                 "PUSHSTR \"a\"; PUSHVAR \"f\"; CALL 1, 1; POP 1; RETURN 0",
                 "      compiled (#source)   expected (#bytecode)\n"
                 "> 0 0 PUSHSTR \"a\\\"b\"       PUSHSTR \"a\"\n"
                 "        strings differ at byte 2 (\"\\\"\" != end of string)\n"
                 "        source   2 | f('a\"b');\n"
                 "                   |   ^~~~~\n"
                 "        bytecode 4 | PUSHSTR \"a\"; PUSHVAR \"f\"; CALL 1, 1; POP 1; RETURN 0\n"
                 "                   | ^~~~~~~\n"
                 "  1 1 PUSHVAR \"f\"          PUSHVAR \"f\"\n"
                 "  2 2 CALL 1, 1            CALL 1, 1\n"
                 "  3 3 POP 1                POP 1\n"
                 "note: in the strings above, \\n, \\r, \\t, \\\", \\\\ and \\xNN stand for one "
                 "byte each; #bytecode has no escapes\n"},
        // A label that only the #bytecode section's jump names: the
        // compiled column, whose program has no jump, shows none.
        ViewCase{"a_label_only_the_expected_jumps_name", "x = 1;\n",
                 "JUMP end; PUSHINT 1; ASS \"x\"; end: POP 1; RETURN 0",
                 "      compiled (#source)   expected (#bytecode)\n"
                 "-   0                      JUMP -> end\n"
                 "        bytecode 4 | JUMP end; PUSHINT 1; ASS \"x\"; end: POP 1; RETURN 0\n"
                 "                   | ^~~~\n"
                 "  0 1 PUSHINT 1            PUSHINT 1\n"
                 "  1 2 ASS \"x\"              ASS \"x\"\n"
                 "  2 3 POP 1                end: POP 1\n"},
        ViewCase{"string_prefix", "f('ab');\n",
                 "PUSHSTR \"abc\"; PUSHVAR \"f\"; CALL 1, 1; POP 1; RETURN 0",
                 "      compiled (#source)   expected (#bytecode)\n"
                 "> 0 0 PUSHSTR \"ab\"         PUSHSTR \"abc\"\n"
                 "        strings differ at byte 3 (end of string != \"c\")\n"
                 "        source   2 | f('ab');\n"
                 "                   |   ^~~~\n"
                 "        bytecode 4 | PUSHSTR \"abc\"; PUSHVAR \"f\"; CALL 1, 1; POP 1; RETURN 0\n"
                 "                   | ^~~~~~~\n"
                 "  1 1 PUSHVAR \"f\"          PUSHVAR \"f\"\n"
                 "  2 2 CALL 1, 1            CALL 1, 1\n"
                 "  3 3 POP 1                POP 1\n"},
        // The closing RETURN 0 and every instruction of an empty #source
        // section lie past the section's last line.
        ViewCase{"closing_return", "x;\n", "PUSHVAR \"x\"; POP 1; RETURN 1",
                 "      compiled (#source)   expected (#bytecode)\n"
                 "  0 0 PUSHVAR \"x\"          PUSHVAR \"x\"\n"
                 "  1 1 POP 1                POP 1\n"
                 "> 2 2 RETURN 0             RETURN 1\n"
                 "        source   (end of the #source section)\n"
                 "        bytecode 4 | PUSHVAR \"x\"; POP 1; RETURN 1\n"
                 "                   |                     ^~~~~~\n"},
        ViewCase{"empty_source", "", "PUSHINT 1; RETURN 0",
                 "      compiled (#source)   expected (#bytecode)\n"
                 "-   0                      PUSHINT 1\n"
                 "        bytecode 3 | PUSHINT 1; RETURN 0\n"
                 "                   | ^~~~~~~\n"
                 "  0 1 RETURN 0             RETURN 0\n"},
        // Line numbers of different widths keep both bars in one column.
        ViewCase{"gutter", "x;\n", "PUSHVAR \"x\";\n\n\n\n\n\n\n\n\nPOP 2;\nRETURN 0",
                 "      compiled (#source)   expected (#bytecode)\n"
                 "  0 0 PUSHVAR \"x\"          PUSHVAR \"x\"\n"
                 "> 1 1 POP 1                POP 2\n"
                 "        source    2 | x;\n"
                 "                    | ^\n"
                 "        bytecode 13 | POP 2;\n"
                 "                    | ^~~\n"
                 "  2 2 RETURN 0             RETURN 0\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// One row of the aligned view, read back: its indexes (-1: none) and the
// label each column shows on it ("" for none).
struct ShownRow {
    int compiled = -1;
    int expected = -1;
    std::string compiled_label;
    // Keeps the trailing "*" when the view shows one: "L1*: PUSHVAR ..." is read as "L1*". The
    // test takes the mark off itself.
    std::string expected_label;
};

// The label at the start of a column's text: "NAME: ..." gives "NAME" (with
// a mark, if any).
std::string LabelOf(const std::string &text)
{
    // A label's colon comes before the first space of the text. In "top: PUSHVAR" the colon is at
    // 3 and the space at 4, which gives "top".
    size_t colon = text.find(": ");
    size_t space = text.find(' ');
    // The comparison with the space keeps a colon inside a string operand from being taken for a
    // label: in PUSHSTR "a: b" the first space is at 7 and the colon at 10, so the result is
    // empty. A blank cell has no colon and gives an empty string too.
    return colon != std::string::npos && colon < space ? text.substr(0, colon) : "";
}

// The rows of an aligned view of programs short enough to be shown whole
// (context rows included), read by the columns of its headings.
std::vector<ShownRow> ReadView(const std::string &view)
{
    std::vector<ShownRow> rows;
    // Both offsets count from the start of the view and are then used as column numbers in every
    // row, so the headings have to be on the view's first line. A line such as "index 6 above:
    // ..." in front of them would shift every column read here.
    size_t left = view.find(DIFF_LEFT_HEADING);
    size_t right = view.find(DIFF_RIGHT_HEADING);
    // An empty result stands for a view that could not be read. The caller asserts that there are
    // rows, so this cannot pass unnoticed.
    if (left == std::string::npos || right == std::string::npos) return rows;
    // Works out the width of an index from the layout: a mark and a space, then two indexes of
    // equal width with a space after each, so left = 2 + 2 * (digits + 1). A heading at column 6
    // gives 1 digit, one at column 8 gives 2.
    size_t digits = (left - 2) / 2 - 1;
    size_t start = view.find('\n', right) + 1;
    // A blank cell means that this side has no instruction on the row. It must be caught before
    // std::stoi, which throws when it finds no digits.
    auto number = [](const std::string &text) {
        size_t at = text.find_first_not_of(' ');
        return at == std::string::npos ? -1 : std::stoi(text.substr(at));
    };
    // Only lines that end in a line feed are read. The step lives in the loop header, so the two
    // skips below still move on to the next line.
    for (size_t end; (end = view.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = view.substr(start, end - start);
        // Drops the lines that are not rows. The size is tested first, so that line[1] exists;
        // this alone drops "  ...". A "note:" line has a letter in its second column. Excerpts
        // have their first digit to the right of the heading's column, as in "        source   2
        // |" with the digit at 17 against a left of 6, and a caret line has no digit at all, where
        // npos also counts as greater than left.
        if (line.size() < left || line[1] != ' ' || line.find_first_of("0123456789") > left)
            continue;
        // A row has to open with one of the four marks. The line is known not to be empty here,
        // since it has at least left characters.
        if (std::string(" +->").find(line[0]) == std::string::npos) continue;
        ShownRow row;
        row.compiled = number(line.substr(2, digits));
        // The second index starts one space after the first: at column 4 for one digit, at column
        // 5 for two.
        row.expected = number(line.substr(3 + digits, digits));
        row.compiled_label = LabelOf(line.substr(left, right - left));
        // A row without an expected instruction ends after its compiled text, short of the right
        // column, and substr would throw for a start past the end of the line.
        row.expected_label = line.size() > right ? LabelOf(line.substr(right)) : "";
        rows.push_back(row);
    }
    return rows;
}

// Holds no expected output: the file that the bless writes is what the view is measured against.
struct LabelCase {
    const char *name;
    const char *source;
    const char *bytecode;
};

void PrintTo(const LabelCase &c, std::ostream *os)
{
    *os << c.name;
}

// A fixture of its own, because these cases are judged by running the bless and have no written
// view.
class ViewLabels : public ::testing::TestWithParam<LabelCase> {};

// The aligned view names every row as the bless then writes it: where the
// blessed section labels an instruction, both columns show that label on
// its row (the expected column marked where the author's statement lacks
// it); a label the bless does not write is marked in the expected column.
TEST_P(ViewLabels, AreTheLabelsABlessWrites)
{
    const LabelCase &c = GetParam();
    FailedCase failed(c.source, c.bytecode);
    // Unlike in the tests that merely skip their comparison, everything below needs a real failure
    // to bless, so the test stops here.
    ASSERT_TRUE(failed.failed());
    // Rendered before the bless, which rewrites the same file. The view and failed.model thus
    // describe the author's text, while everything read from the path further down describes the
    // blessed one.
    std::string view = Diff_Render(failed.input(), false, "");
    std::vector<ShownRow> rows = ReadView(view);
    // Without rows the loop below would check nothing.
    ASSERT_FALSE(rows.empty()) << view;

    // Has to be the name that FailedCase wrote, so that the bless works on the very case the view
    // was made from.
    std::string path = failed.dir / "case.velk";
    RunResult bless = RunVelk({"check", "--bless", path});
    ASSERT_EQ(bless.status, 0) << bless.out;
    // Run by hand and not through FailedCase, whose constructor expects the case to fail; this one
    // has to pass, and so must be released at the end.
    CaseRun run;
    CaseRun_Execute(path.c_str(), &run);
    // Passing shows that the blessed section now assembles to the compiled program. Statement i of
    // the blessed text is therefore instruction i of the compiled column, and the lookups by
    // row.compiled below depend on that.
    ASSERT_EQ(run.result, TEST_PASSED);
    CaseModel blessed;
    // Read after the bless to get the labels it wrote. The text stays a local variable, so it
    // outlives every use of the model built from it.
    std::string text = ReadFile(path);
    CaseModel_Build(text, run.sections, nullptr, run.assembled, &blessed);
    // The label written on one statement, as an owned string; a label_length of 0 gives an empty
    // one. at() throws for an index outside the model, so a misread row shows up as a test
    // failure.
    auto label = [](const CaseModel &model, int index) {
        const BytecodeStatement &s = model.statements.at(static_cast<size_t>(index));
        return std::string(model.text.substr(s.label_start, s.label_length));
    };
    // Counted so that the test can show at the end that it met a label at all.
    size_t labelled = 0, marked = 0;
    for (const ShownRow &row : rows) {
        // Adds the row's two indexes, the view and the blessed file to the message of any check
        // that fails inside the loop.
        SCOPED_TRACE(std::to_string(row.compiled) + " " + std::to_string(row.expected) + "\n" +
                     view + ReadFile(path));
        // A row that only #bytecode has is not part of the blessed program, so there is no label
        // to look up for it.
        std::string written = row.compiled >= 0 ? label(blessed, row.compiled) : "";
        if (!written.empty()) {
            labelled++;
            EXPECT_EQ(row.compiled_label, written);
        }
        // The remaining checks are about the expected column, which is blank on a row that only
        // the compiled program has.
        if (row.expected < 0) continue;
        std::string shown = row.expected_label;
        // back() must not be called on an empty string, hence the order of the two conditions.
        bool mark = !shown.empty() && shown.back() == '*';
        // From here on shown is the bare name, so that it can be compared with the names in both
        // texts.
        if (mark) shown.pop_back();
        marked += mark ? 1 : 0;
        // On a paired row the expected column has to show the blessed name even where the author
        // wrote another or none; whether it is also marked is settled by the last check.
        if (row.compiled >= 0 && !written.empty()) {
            EXPECT_EQ(shown, written);
        }
        // Taken with the check below, this leaves two outcomes for a paired row that the bless
        // does not label: no label, or a marked one that differs from the author's. In
        // "moved_target" the author's "top" sits on index 2, but the compiled loop starts at 3, so
        // row 2 must not show a plain "top".
        if (row.compiled >= 0 && written.empty()) {
            EXPECT_TRUE(shown.empty() || mark);
        }
        // The mark has to be there exactly when the name shown is not the one in the author's
        // text. In "index_targets" the statement PUSHVAR "q" has no label of its own, so the name
        // shown on it must be marked.
        EXPECT_EQ(mark, !shown.empty() && shown != label(failed.model, row.expected));
    }
    // Keeps the test from passing on a view in which no label was read, for example after a change
    // of the row layout that LabelOf does not follow.
    EXPECT_GT(labelled + marked, 0u) << view;
    CaseRun_Release(&run);
}

// In the compiled loop "top" belongs on index 3 and "done" on 13. The first three cases each upset
// one of these: "top" is put on 2, "done" is put on an extra instruction that has to go, and in
// the last "done" is missing along with the jump that needs it.
INSTANTIATE_TEST_SUITE_P(
    Labels, ViewLabels,
    ::testing::Values(
        // The author put "top:" one instruction too early.
        LabelCase{
            "moved_target", LOOP_SOURCE,
            "\tPUSHINT 0;\n\tASS \"x\";\ntop:\tPOP 1;\n\tPUSHVAR \"x\";\n\tPUSHINT 3;\n\tLSS;\n"
            "\tJUMPIFNOTANDPOP done;\n\tPUSHVAR \"x\";\n\tPUSHINT 1;\n\tADD;\n\tASS \"x\";\n"
            "\tPOP 1;\n\tJUMP top;\n" LOOP_TAIL},
        // The statement that carried "done:" goes.
        LabelCase{"label_on_a_deleted_instruction", LOOP_SOURCE,
                  LOOP_HEAD LOOP_BODY "done:\tPOP 1;\n\tPUSHVAR \"x\";\n\tASS \"y\";\n\tPOP 1;\n"
                                      "\tRETURN 0;\n"},
        // A jump the author forgot: its target gets a new label.
        LabelCase{"new_label", LOOP_SOURCE,
                  LOOP_HEAD
                  "top:\tPUSHVAR \"x\";\n\tPUSHINT 3;\n\tLSS;\n\tPOP 1;\n\tPUSHVAR \"x\";\n"
                  "\tPUSHINT 1;\n\tADD;\n\tASS \"x\";\n\tPOP 1;\n\tJUMP top;\n"
                  "\tPUSHVAR \"x\";\n\tASS \"y\";\n\tPOP 1;\n\tRETURN 0;\n"},
        // An index the author wrote names a row that no jump of the new
        // program names; the new loop's targets are numbered as the bless
        // numbers them, from L0.
        LabelCase{"new_names_numbered_as_the_bless_numbers_them", "while a: b;\nwhile c: d;\n",
                  "top: PUSHVAR \"a\"; JUMPIFNOTANDPOP 2; PUSHVAR \"b\"; POP 1; JUMP top;\n"
                  "RETURN 0;\n"},
        // Every target an index: no label is the author's.
        LabelCase{"index_targets", "while x: y;\nz;\n",
                  "PUSHVAR \"x\"; JUMPIFNOTANDPOP 5; PUSHVAR \"y\"; POP 1; JUMP 0;\n"
                  "PUSHVAR \"q\"; POP 1; RETURN 0\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// Every difference is its own hunk; past the limit a line counts the rest.
TEST(AlignedView, CountsTheHunksItDoesNotShow)
{
    std::string source, bytecode;
    // Two more than are shown, which is where the "2 more differing hunks" in the last check comes
    // from.
    const int differences = DIFF_HUNK_MAX + 2;
    // One statement in four differs. A statement is three instructions, so 11 equal ones lie
    // between two changes, more than the three rows of context that each side needs. With fewer
    // statements between them the hunks could join and the counts would be wrong.
    for (int i = 0; i < differences * 4; i++) {
        source += "a = 1;\n";
        bytecode +=
            i % 4 == 0 ? "PUSHINT 2; ASS \"a\"; POP 1;\n" : "PUSHINT 1; ASS \"a\"; POP 1;\n";
    }
    // The compiler closes the program with RETURN 0, so the section needs it as well, or the
    // missing instruction would be one more difference.
    FailedCase failed(source, bytecode + "RETURN 0");
    ASSERT_TRUE(failed.failed());
    std::string view = Diff_Render(failed.input(), false, "");
    size_t changed = 0, separators = 0;
    // The line feed in the pattern ties the mark to the start of a line. The first row is found
    // too, because the heading line comes before it.
    for (size_t at = view.find("\n> "); at != std::string::npos; at = view.find("\n> ", at + 1))
        changed++;
    // Matches only a line that holds nothing but the dots. The closing "  ... and 2 more" line has
    // a space after them and is not counted, which leaves one separator between each two hunks
    // shown.
    for (size_t at = view.find("\n  ...\n"); at != std::string::npos;
         at = view.find("\n  ...\n", at + 1))
        separators++;
    EXPECT_EQ(changed, static_cast<size_t>(DIFF_HUNK_MAX));
    EXPECT_EQ(separators, static_cast<size_t>(DIFF_HUNK_MAX) - 1);
    EXPECT_TRUE(
        view.ends_with("  ... and 2 more differing hunks (--diff=unified shows them all)\n"))
        << view;
}

// Programs that differ almost everywhere are one hunk; the view stops after
// DIFF_ROW_MAX differing rows and counts the rest.
TEST(AlignedView, CountsTheRowsItDoesNotShow)
{
    std::string source, bytecode;
    // Fifty statements make 150 instructions on each side. No instruction of one side occurs on
    // the other (PUSHINT 1, ASS "a", POP 1 against PUSHSTR "s", ASS "b", PUSHNNE), so the
    // alignment finds no equal row to split the hunk at. The 150 in the last check depends on this
    // loop and must change with it.
    for (int i = 0; i < 50; i++) {
        source += "a = 1;\n";
        bytecode += "PUSHSTR \"s\"; ASS \"b\"; PUSHNNE;\n";
    }
    FailedCase failed(source, bytecode + "RETURN 0");
    ASSERT_TRUE(failed.failed());
    std::string view = Diff_Render(failed.input(), false, "");
    // 150 changed rows; only the closing RETURN 0 is the same.
    int shown = 0;
    for (size_t at = view.find("\n> "); at != std::string::npos; at = view.find("\n> ", at + 1))
        shown++;
    // Each shown row opens with ">", as both programs have an instruction at every position. The
    // limit has to stay below 150 for the closing line to be printed at all.
    EXPECT_EQ(shown, DIFF_ROW_MAX);
    EXPECT_TRUE(view.ends_with("  ... and " + std::to_string(150 - DIFF_ROW_MAX) +
                               " more differing rows (--diff=unified shows them all)\n"))
        << view;
}

// ------------------------------------------------------------- the headline

struct HeadlineCase {
    const char *name;
    const char *source;
    const char *bytecode;
    // The bare message, without the indentation or the line feed that the tool puts around it.
    const char *headline;
};

void PrintTo(const HeadlineCase &c, std::ostream *os)
{
    *os << c.name;
}

// Separate from AlignedView because these cases check only the one-line message and come with no
// view.
class Headline : public ::testing::TestWithParam<HeadlineCase> {};

TEST_P(Headline, WritesOperandsAsTheListingDoes)
{
    const HeadlineCase &c = GetParam();
    FailedCase failed(c.source, c.bytecode);
    // As in the view test, a case that did not fail has been reported already by the constructor.
    if (failed.failed()) {
        EXPECT_EQ(Diff_Headline(failed.input()), c.headline);
    }
}

// The compiled value stands on the left and the one from #bytecode on the right: "x = 2;" against
// PUSHINT 3 reads (2 != 3). In "sizes" the first three instructions agree and only a fourth is
// left over, so there is no index to name and the message speaks of the sizes.
INSTANTIATE_TEST_SUITE_P(
    Operands, Headline,
    ::testing::Values(
        // The runner's "%f" would say (3.141590 != 3.141590).
        HeadlineCase{"close_floats", "x = 3.14159;\n",
                     "PUSHFLT 3.14159; ASS \"x\"; POP 1; RETURN 0",
                     "PUSHFLT Instructions (at index 0) have different floating operands (at index "
                     "0) (3.1415899999999999 != 3.14159)"},
        HeadlineCase{"float_without_text", "x = 1.7;\n", "PUSHFLT 1.5; ASS \"x\"; POP 1; RETURN 0",
                     "PUSHFLT Instructions (at index 0) have different floating operands (at index "
                     "0) (1.7 != 1.5)"},
        HeadlineCase{"inner_quotes", "x = 'say \"hi\"\\n';\n",
                     "PUSHSTR \"say\"; ASS \"x\"; POP 1; RETURN 0",
                     "PUSHSTR Instructions (at index 0) have different string operands (at index "
                     "0) (\"say \\\"hi\\\"\\n\" != \"say\")"},
        HeadlineCase{"integers", "x = 2;\n", "PUSHINT 3; ASS \"x\"; POP 1; RETURN 0",
                     "PUSHINT Instructions (at index 0) have different integer operands (at index "
                     "0) (2 != 3)"},
        HeadlineCase{"opcodes", "x = -y;\n", "PUSHVAR \"y\"; POS; ASS \"x\"; POP 1; RETURN 0",
                     "Instructions at index 1 have different opcodes (\"NEG\" != \"POS\")"},
        HeadlineCase{"sizes", "x;\n", "PUSHVAR \"x\"; POP 1; RETURN 0; RETURN 0",
                     "Executables have different sizes"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------- the unified diff

// The unified diff of both listings, with the labels each writes: the
// compiled listing labels only what its own jumps name (the label that only
// the #bytecode section's jump named is the bless's to remove).
TEST(UnifiedView, IsAPlainUnifiedDiffOfBothListings)
{
    struct {
        const char *source;
        std::string bytecode;
        // Starts at the first "@@" line; the two header lines are the same for both cases and are
        // put in front in the comparison.
        const char *diff;
    } table[] = {
        {LOOP_SOURCE, "\tPUSHINT 0;\n\tASS \"x\";\n" LOOP_BODY LOOP_TAIL,
         "@@ -1,5 +1,6 @@\n"
         "     PUSHINT 0;\n"
         "     ASS \"x\";\n"
         "+    POP 1;\n"
         " top:\n"
         "     PUSHVAR \"x\";\n"
         "     PUSHINT 3;\n"},
        {"x = 1;\n", "JUMP end; PUSHINT 1; ASS \"x\"; end: POP 1; RETURN 0",
         "@@ -1,6 +1,4 @@\n"
         "-    JUMP end;\n"
         "     PUSHINT 1;\n"
         "     ASS \"x\";\n"
         "-end:\n"
         "     POP 1;\n"
         "     RETURN 0;\n"},
    };
    for (const auto &c : table) {
        FailedCase failed(c.source, c.bytecode);
        ASSERT_TRUE(failed.failed());
        // The #bytecode listing is the old side, so "+" marks what the compiled program has in
        // addition. A label takes a line of its own and counts in the hunk's numbers: "-1,5 +1,6"
        // is four instructions and "top:" on the old side, with POP 1 added on the new. The header
        // names contain spaces and are followed by a tab.
        EXPECT_EQ(Diff_Unified(failed.input()),
                  std::string("--- expected (#bytecode)\t\n+++ compiled (#source)\t\n") + c.diff);
    }
}

// velk check --diff=unified prints the diff in place of the view, from the
// first column; any other value is a usage error.
TEST(UnifiedView, TakesThePlaceOfTheAlignedView)
{
    TempDir dir;
    // The section lacks the POP 1 that follows "x;", so the case fails at index 1 and gives a diff
    // with a single added line.
    std::string path = dir.Write("case.velk", "#source\nx;\n#bytecode\nPUSHVAR \"x\"; RETURN 0\n");
    RunResult run = RunVelk({"check", "--diff=unified", path});
    // A failed case ends with status 1, which differs from the 2 of a usage error below.
    EXPECT_EQ(run.status, 1);
    // The whole output is compared, so this also holds the order in place: the headline indented
    // under the FAIL line, the diff, an empty line and the totals.
    EXPECT_EQ(run.out, "FAIL  " + path +
                           "\n    Instructions at index 1 have different opcodes (\"POP\" != "
                           "\"RETURN\")\n"
                           "--- expected (#bytecode)\t\n+++ compiled (#source)\t\n@@ -1,2 +1,3 @@\n"
                           "     PUSHVAR \"x\";\n+    POP 1;\n     RETURN 0;\n\n"
                           "1 case: 0 passed, 1 failed, 0 aborted\n");
    RunResult wrong = RunVelk({"check", "--diff=split", path});
    EXPECT_EQ(wrong.status, 2);
    // Only the first line of the error output is compared, so whatever follows it may change
    // freely.
    EXPECT_EQ(wrong.err.substr(0, wrong.err.find('\n')),
              "velk: invalid value 'split' for --diff: expected unified");
}

// For every pair of programs, the hunks turn one listing into the other.
TEST_P(AlignedView, UnifiedHunksTurnOneListingIntoTheOther)
{
    // Runs over the same table as the view test but ignores the written view, so each kind of
    // difference listed there also has to survive a round trip.
    const ViewCase &c = GetParam();
    FailedCase failed(c.source, c.bytecode);
    if (!failed.failed()) return;
    std::string expected, compiled, patched;
    // These are the two full texts that the diff is about. The check starts from them because the
    // hunks refer to lines of the listings, not to lines of the case file.
    Diff_Listings(failed.input(), &expected, &compiled);
    std::string diff = Diff_Unified(failed.input());
    // The patch has to apply before its result means anything, hence the ASSERT. A hunk with wrong
    // line numbers or wrong context is meant to stop here, and the comparison below finds wrong
    // content.
    ASSERT_TRUE(velk_test::ApplyUnifiedDiff(expected, diff, &patched)) << diff;
    EXPECT_EQ(patched, compiled) << diff;
}

struct TextDiffCase {
    const char *name;
    const char *old_text;
    const char *new_text;
    // The complete diff with its header lines; empty when the two texts are equal.
    const char *diff;
};

void PrintTo(const TextDiffCase &c, std::ostream *os)
{
    *os << c.name;
}

class TextDiff : public ::testing::TestWithParam<TextDiffCase> {};

// Checks the text diff by itself, without running a case, so that line endings and empty texts can
// be tried directly.
TEST_P(TextDiff, NamesTheChangedLinesWithTheirContext)
{
    const TextDiffCase &c = GetParam();
    // "a" and "b" are the names for the header lines. They have no spaces, and the expected
    // headers show no tab after them, unlike those of the listings above.
    std::string diff = Align_UnifiedDiff(c.old_text, c.new_text, "a", "b");
    EXPECT_EQ(diff, c.diff);
    std::string patched;
    // The exact text has been compared already; this shows that it also works as a patch. For
    // "equal" an empty diff must leave the text as it is, and for "last_line_without_line_feed"
    // the result has to gain the final line feed.
    ASSERT_TRUE(velk_test::ApplyUnifiedDiff(c.old_text, diff, &patched)) << diff;
    EXPECT_EQ(patched, c.new_text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextDiff,
    ::testing::Values(
        TextDiffCase{"equal", "x\ny\n", "x\ny\n", ""},
        TextDiffCase{"from_nothing", "", "x\n", "--- a\n+++ b\n@@ -0,0 +1,1 @@\n+x\n"},
        TextDiffCase{
            "last_line_without_line_feed", "1\n2\n3", "1\n2\n3\n",
            "--- a\n+++ b\n@@ -1,3 +1,3 @@\n 1\n 2\n-3\n\\ No newline at end of file\n+3\n"},
        // Changes more than twice the context apart are two hunks.
        TextDiffCase{"two_hunks", "a\n1\n2\n3\n4\n5\n6\n7\nb\n", "A\n1\n2\n3\n4\n5\n6\n7\nB\n",
                     "--- a\n+++ b\n@@ -1,4 +1,4 @@\n-a\n+A\n 1\n 2\n 3\n"
                     "@@ -6,4 +6,4 @@\n 5\n 6\n 7\n-b\n+B\n"},
        TextDiffCase{"crlf_lines", "x\r\ny\r\n", "x\r\nz\r\n",
                     "--- a\n+++ b\n@@ -1,2 +1,2 @@\n x\r\n-y\r\n+z\r\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------ the alignment

// Every element of both sides once, in order, and matched pairs equal.
void ExpectAScriptOf(const std::vector<AlignPair> &script, const std::vector<int> &a,
                     const std::vector<int> &b)
{
    // i and j are the next index due on each side, so a skipped, repeated or misplaced element
    // fails at the pair where it happens. The function must return void for the ASSERTs to
    // compile, and they leave only this function: the caller goes on.
    int i = 0, j = 0;
    for (const AlignPair &p : script) {
        // A negative index means that the element on the other side has no partner, which makes
        // the pair a deletion or an insertion.
        if (p.old_index >= 0) {
            ASSERT_EQ(p.old_index, i++);
        }
        if (p.new_index >= 0) {
            ASSERT_EQ(p.new_index, j++);
        }
        if (p.old_index >= 0 && p.new_index >= 0) {
            ASSERT_EQ(a[p.old_index], b[p.new_index]);
        }
    }
    // The loop cannot notice elements missing from the end of the script; the final counts do.
    EXPECT_EQ(i, static_cast<int>(a.size()));
    EXPECT_EQ(j, static_cast<int>(b.size()));
}

// Past the step limit the script is still short: scattered insertions are
// found one by one, not as one replaced middle.
TEST(Alignment, StaysShortPastTheStepLimit)
{
    std::vector<int> a, b;
    // Puts the number of edits needed past the limit on steps, so the search cannot finish within
    // it.
    const int inserted = ALIGN_MAX_STEPS + 500;
    for (int i = 0; i < 40000; i++) {
        a.push_back(i);
        b.push_back(i);
        // After both pushes the difference in size is the number of insertions made so far. The
        // loop has 40000 / 16 = 2500 places for them, so the limit plus 500 must not exceed 2500,
        // or fewer would be made than the last check expects. The value -1 does not occur in a, so
        // an inserted element can never be matched.
        if (i % 16 == 0 && static_cast<int>(b.size() - a.size()) < inserted) b.push_back(-1);
    }
    // The aligner sees only the two lengths and a test on a pair of indexes, the first into the
    // old side and the second into the new one.
    std::vector<AlignPair> script =
        Align_Sequences(static_cast<int>(a.size()), static_cast<int>(b.size()),
                        [&](int i, int j) { return a[i] == b[j]; });
    ExpectAScriptOf(script, a, b);
    long edits = 0;
    // A pair with only one side counts as one edit, a matched pair as none.
    for (const AlignPair &p : script) edits += p.old_index < 0 || p.new_index < 0;
    // The elements of a are all different and all occur in b in the same order, so the shortest
    // script is exactly the insertions. Giving up on the middle and replacing it would count many
    // more.
    EXPECT_EQ(edits, inserted);
}

TEST(Alignment, FindsAShortestScript)
{
    struct Case {
        std::vector<int> a, b;
        // Deletions plus insertions in a shortest script: both lengths together, less twice the
        // longest common subsequence. For {1, 1, 2, 1} and {1, 2, 1, 1} that subsequence has 3
        // elements, so 4 + 4 - 6 = 2.
        long edits;
    };
    // The empty inputs check that the aligner copes with a side that has nothing to index. Sides
    // with nothing in common need each element deleted or inserted, so three against three gives 6
    // and not 3 replacements.
    const Case cases[] = {
        {{}, {}, 0},
        {{1, 2, 3}, {}, 3},
        {{}, {1, 2}, 2},
        {{1, 2, 3, 4}, {1, 3, 4, 2}, 2},  // a move is one deletion and one insertion
        {{1, 2, 3}, {4, 5, 6}, 6},
        {{1, 1, 2, 1}, {1, 2, 1, 1}, 2},
    };
    for (const Case &c : cases) {
        std::vector<AlignPair> script =
            Align_Sequences(static_cast<int>(c.a.size()), static_cast<int>(c.b.size()),
                            [&](int i, int j) { return c.a[i] == c.b[j]; });
        ExpectAScriptOf(script, c.a, c.b);
        long edits = 0;
        for (const AlignPair &p : script) edits += p.old_index < 0 || p.new_index < 0;
        // Only the length is compared, because inputs with repeated values can have several
        // shortest scripts. The call above has made sure that the script is a valid one.
        EXPECT_EQ(edits, c.edits);
    }
}

}  // namespace
