// Expected-diagnostic cases end to end: velk check passes and fails them
// for each reason, --bless moves their annotation, and never makes one of
// a case that had none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"
#include "cli/bless/negative.h"

using namespace velk;

using namespace velk::cli;

using namespace velk_cli_test;

namespace {

// The full diagnostic that an unclosed `(` gives in the rows below, stage prefix included. An
// annotation needs only a part of it, such as `Missing`, while a bless that has to replace the
// text writes all of it.
const std::string MISSING = "Parsing Error :: Missing \")\", after sub-expression.";

// One annotated case and the verdict velk check must give it. The status is 0 or 1, and the test
// derives the result word and the counts from it.
struct NegativeRun {
    const char *name;
    std::string file;
    int status;
    // Empty for a passing row, which prints nothing between its result line and the summary.
    std::string details;  // what velk check prints under the result line; "F" for the path
};

class NegativeCheck : public ::testing::TestWithParam<NegativeRun> {};

// An annotated case is either passed or failed here. The summary expects 0 aborted in both, even
// where the source does not compile, which is what sets these rows apart from a broken case with
// no annotation.
TEST_P(NegativeCheck, JudgesTheDiagnostic)
{
    const NegativeRun &c = GetParam();
    TempDir dir;
    std::string path = dir.Write("n.velk", c.file);
    RunResult run = RunVelk({"check", path});
    EXPECT_EQ(run.status, c.status);
    // The trailing blank pads the word to five characters, the width of ABORT, so that paths line
    // up whatever the result. With the blank added below, the line reads "PASS", two blanks, then
    // the path.
    std::string word = c.status == 0 ? "PASS " : "FAIL ";
    std::string counts = c.status == 0 ? "1 passed, 0 failed" : "0 passed, 1 failed";
    EXPECT_EQ(run.out, word + " " + path + "\n" + Replaced(c.details, "F:", path + ":") +
                           "\n1 case: " + counts + ", 0 aborted\n");
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, NegativeCheck,
    ::testing::Values(
        NegativeRun{"passes_on_the_line", "#source\nx = 1;\ny = (x;  #~ Missing \")\"\n#bytecode\n",
                    0, ""},
        NegativeRun{"passes_above_and_crlf",
                    "#source\r\nx = 1;\r\ny = (x;\r\n#~^ Parsing Error :: Missing\r\n#bytecode\r\n",
                    0, ""},
        NegativeRun{"passes_below_bytecode_first",
                    "#bytecode\n  \n#source\n#~v Break not inside\nbreak;\n", 0, ""},
        NegativeRun{"fails_when_it_compiles", "#source\nx = (1);  #~ Missing\n#bytecode\n", 1,
                    "    the source compiled, but a diagnostic was expected\n"
                    "    expected: line 2: \"Missing\"\n"},
        // The expected text is quoted as the headline quotes strings: its
        // own quotes and backslashes escaped.
        NegativeRun{"fails_when_it_compiles_quoted",
                    "#source\nx = (1);  #~ Missing \")\" \\ here\n#bytecode\n", 1,
                    "    the source compiled, but a diagnostic was expected\n"
                    "    expected: line 2: \"Missing \\\")\\\" \\\\ here\"\n"},
        NegativeRun{"fails_on_another_line", "#source\n#~v Missing\nx = 1;\ny = (x;\n#bytecode\n",
                    1,
                    "    the diagnostic is on another line\n"
                    "    expected: line 3: \"Missing\"\n"
                    "    got:      line 4: " +
                        MISSING +
                        "\n"
                        "    F:4:7: " +
                        MISSING +
                        "\n"
                        "    4 | y = (x;\n"
                        "      |       ^\n"},
        NegativeRun{"fails_with_another_message", "#source\ny = (x;  #~ Break\n#bytecode\n", 1,
                    "    the diagnostic has another message\n"
                    "    expected: line 2: \"Break\"\n"
                    "    got:      line 2: " +
                        MISSING +
                        "\n"
                        "    F:2:7: " +
                        MISSING +
                        "\n"
                        "    2 | y = (x;  #~ Break\n"
                        "      |       ^\n"},
        NegativeRun{"fails_with_bytecode", "#source\ny = (x;  #~ Missing\n#bytecode\nRETURN 0\n", 1,
                    "    a case that expects a diagnostic must have an empty #bytecode section\n"
                    "    F:2:7: " +
                        MISSING +
                        "\n"
                        "    2 | y = (x;  #~ Missing\n"
                        "      |       ^\n"},
        NegativeRun{"fails_with_two_annotations",
                    "#source\ny = (x;  #~ Missing\nz;  #~ other\n#bytecode\n", 1,
                    "    2 diagnostics are expected (lines 2 and 3), but a compile reports only "
                    "its first\n"
                    "    F:2:7: " +
                        MISSING +
                        "\n"
                        "    2 | y = (x;  #~ Missing\n"
                        "      |       ^\n"},
        // An annotation that no diagnostic can meet is an error on its line.
        NegativeRun{"bare_annotation", "#source\nx = 1;\ny = (x;  #~\n#bytecode\n", 1,
                    "    line 3: the annotation has no text: write after its marker what the "
                    "diagnostic must contain\n"
                    "    F:3:7: " +
                        MISSING +
                        "\n"
                        "    3 | y = (x;  #~\n"
                        "      |       ^\n"},
        NegativeRun{"bare_marker", "#source\ny = (x;\n#~^\n#bytecode\n", 1,
                    "    line 3: the annotation has no text: write after its marker what the "
                    "diagnostic must contain\n"
                    "    F:2:7: " +
                        MISSING +
                        "\n"
                        "    2 | y = (x;\n"
                        "      |       ^\n"},
        // In #bytecode an annotation expects the assembler's diagnostic.
        NegativeRun{"in_bytecode",
                    "#source\nx = 1;\n#bytecode\nPUSHINT 1;\nASS \"x\";\nPOP 1 2;  #~ Unexpected "
                    "character\nRETURN 0\n",
                    0, ""},
        NegativeRun{"in_bytecode_that_assembles",
                    "#source\nx = 1;\n#bytecode\nPUSHINT 1;\nASS \"x\";\nPOP 1;\nRETURN 0 #~ x\n",
                    1,
                    "    the #bytecode section assembled, but a diagnostic was expected\n"
                    "    expected: line 7: \"x\"\n"},
        // The comparison passes, so only the annotation makes it fail.
        NegativeRun{"fails_when_it_compiles_to_its_bytecode",
                    "#source\nx = 1;  #~ Missing\n#bytecode\nPUSHINT 1; ASS \"x\"; POP 1; "
                    "RETURN 0\n",
                    1,
                    "    the source compiled, but a diagnostic was expected\n"
                    "    expected: line 2: \"Missing\"\n"},
        NegativeRun{"above_the_section", "#source\n#~^ Missing\ny = (x;\n#bytecode\n", 1,
                    "    line 2: the annotation points above the #source section\n"
                    "    F:3:7: " +
                        MISSING +
                        "\n"
                        "    3 | y = (x;\n"
                        "      |       ^\n"}),
    [](const ::testing::TestParamInfo<NegativeRun> &info) { return std::string(info.param.name); });

// A passing case's model is built only when its sections hold the bytes
// "#~": the test before the model must never miss an annotation that the
// model's reading finds.
struct HoldCase {
    const char *name;
    std::string file;
    // True only says that the bytes are present, so it may stand beside a false annotated field.
    // The reverse pair, false here and true there, would be a missed annotation, and no row
    // expects it.
    bool may_hold;   // Negative_MayHold
    bool annotated;  // Negative_Judge on the case's whole model
};

class NegativeMayHold : public ::testing::TestWithParam<HoldCase> {};

// Builds the model for each row, even where the quick test would have skipped it, so that the
// cheap answer can be set against the full reading of the same run.
TEST_P(NegativeMayHold, NeverMissesAnAnnotation)
{
    const HoldCase &c = GetParam();
    TempDir dir;
    std::string path = dir.Write("n.velk", c.file);
    CaseRun run;
    // The order is fixed: the run fills first, the model is made from it, and both are read by the
    // judge.
    CaseRun_Execute(path.c_str(), &run);
    CaseModel model;
    CaseModel_OfRun(run, &model);
    NegativeCase negative;
    // The return value tells whether the case has an annotation at all; the verdict itself is
    // stored in the third argument and is not looked at here.
    EXPECT_EQ(Negative_Judge(run, model, &negative), c.annotated);
    EXPECT_EQ(Negative_MayHold(run), c.may_hold);
    // Released last, since the quick test and the judge both take the run.
    CaseRun_Release(&run);
}

// What `x = 1;` compiles to, so rows built with it match their bytecode and would pass but for an
// annotation. The final newline lets a #source directive follow it directly, as in
// "last_bytes_crlf".
const std::string X_BYTECODE = "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0\n";

// The rows put the marker where a byte search could slip: on the directive's own line, in the last
// line of a file that has no final newline, and after line breaks made of a lone CR. In "apart" a
// blank splits `#` from `~`, so neither reading finds a marker.
INSTANTIATE_TEST_SUITE_P(
    Texts, NegativeMayHold,
    ::testing::Values(
        HoldCase{"plain", "#source\nx = 1;  # a comment ~\n#bytecode\n" + X_BYTECODE, false, false},
        HoldCase{"apart", "#source\nx = 1;  # ~ not one\n#bytecode\n" + X_BYTECODE, false, false},
        HoldCase{"in_source", "#source\nx = 1;  #~ Missing\n#bytecode\n" + X_BYTECODE, true, true},
        HoldCase{"on_the_directive_line", "#source #~v Missing\nx = 1;\n#bytecode\n" + X_BYTECODE,
                 true, true},
        HoldCase{"last_bytes_crlf", "#bytecode\r\n" + X_BYTECODE + "#source\r\nx = 1;\r\n#~^ x",
                 true, true},
        HoldCase{"lone_cr", "#source\rx = 1;\r#~^ Missing\r#bytecode\r" + X_BYTECODE, true, true},
        HoldCase{"in_bytecode",
                 "#source\nx = 1;\n#bytecode\nPUSHINT 1; ASS \"x\"; POP 1; RETURN 0 #~ x\n", true,
                 true},
        // Over-read, never under-read: the marker's bytes in a string.
        HoldCase{"in_a_string", "#source\nx = '#~ no';\n#bytecode\n", true, false},
        HoldCase{"in_a_bytecode_string", "#source\nx = 1;\n#bytecode\nPUSHSTR \"#~\"; RETURN 0\n",
                 true, false},
        // Not split: no sections, no annotations.
        HoldCase{"no_sections", "x = 1;  #~ Missing\n", false, false}),
    [](const ::testing::TestParamInfo<HoldCase> &info) { return std::string(info.param.name); });

// One file before and after a bless. In this table a row that is rewritten ends with status 0, and
// a row that is left alone ends with status 1.
struct BlessRun {
    const char *name;
    std::string before;
    std::string after;  // the file after --bless; equal to before: left alone
    int status;
};

// Used only by the parametrised rows. The plain TESTs of the same name further down do not derive
// from it, and the rows' suite carries the prefix Rewrites/, so the two do not clash.
class NegativeBless : public ::testing::TestWithParam<BlessRun> {};

TEST_P(NegativeBless, MovesTheAnnotationOrLeavesTheFile)
{
    const BlessRun &c = GetParam();
    TempDir dir;
    std::string path = dir.Write("n.velk", c.before);
    RunResult run = RunVelk({"check", "--bless", path});
    EXPECT_EQ(run.status, c.status) << run.out;
    // Compares the whole file, so line endings, tabs and the blanks before a marker are part of
    // what is tested.
    EXPECT_EQ(ReadFile(path), c.after);
    // A file left alone has no rewrite to announce, and its case still fails, so the checks below
    // would not hold for it.
    if (c.after == c.before) return;
    EXPECT_NE(run.out.find("rewrote " + path), std::string::npos) << run.out;
    // A second run without --bless shows that the text on disk passes by itself, not just that the
    // blessing run reported success.
    RunResult again = RunVelk({"check", path});
    EXPECT_EQ(again.status, 0) << again.out;
}

INSTANTIATE_TEST_SUITE_P(
    Rewrites, NegativeBless,
    ::testing::Values(
        // The author's text still matches: it moves as it was written.
        BlessRun{"moved_to_the_line", "#source\n#~v   Missing\nx = 1;\ny = (x;\n#bytecode\n",
                 "#source\nx = 1;\ny = (x; #~   Missing\n#bytecode\n", 0},
        BlessRun{"new_text_and_bytecode_emptied",
                 "#source\ny = (x;\t#~ Got token\n#bytecode\nRETURN 0\n",
                 "#source\ny = (x;\t#~ " + MISSING + "\n#bytecode\n", 0},
        BlessRun{"below_a_line_with_a_comment",
                 "#source\r\n  y = (x; # the value\r\n#~ old\r\n#bytecode\r\n",
                 "#source\r\n  y = (x; # the value\r\n  #~^ " + MISSING + "\r\n#bytecode\r\n", 0},
        BlessRun{"a_case_that_compiles_stays", "#source\nx = 1;  #~ Missing\n#bytecode\n",
                 "#source\nx = 1;  #~ Missing\n#bytecode\n", 1},
        BlessRun{"an_aborted_case_is_not_made_negative", "#source\ny = (x;\n#bytecode\n",
                 "#source\ny = (x;\n#bytecode\n", 1},
        // A matching annotation stays byte for byte, spacing and all.
        BlessRun{"matching_annotation_kept",
                 "#source\ny = (x + 2;   #~ Missing \")\"\n#bytecode\nRETURN 0\n",
                 "#source\ny = (x + 2;   #~ Missing \")\"\n#bytecode\n", 0},
        // On the wrong line, the author's text moves as it is; on the right
        // line with the wrong text, the whole diagnostic is written.
        BlessRun{"wrong_line_keeps_the_text",
                 "#source\ny = (x;\nz = 1;\t#~  Missing \")\"\n#bytecode\n",
                 "#source\ny = (x;\t#~  Missing \")\"\nz = 1;\n#bytecode\n", 0},
        BlessRun{"wrong_text_rewritten", "#source\ny = (x;   #~ Missing \"]\"\n#bytecode\n",
                 "#source\ny = (x;   #~ " + MISSING + "\n#bytecode\n", 0},
        BlessRun{"bare_annotation_rewritten", "#source\ny = (x;\n#~^\n#bytecode\n",
                 "#source\ny = (x; #~ " + MISSING + "\n#bytecode\n", 0},
        BlessRun{"above_the_section_moved", "#source\n#~^ Missing\ny = (x;\n#bytecode\n",
                 "#source\ny = (x; #~ Missing\n#bytecode\n", 0},
        BlessRun{"in_bytecode_moved_to_the_assemblers_line",
                 "#source\nx = 1;\n#bytecode\nPUSHINT 1;\nASS \"x\"; #~ Unexpected\nPOP 1 "
                 "2;\nRETURN 0\n",
                 "#source\nx = 1;\n#bytecode\nPUSHINT 1;\nASS \"x\";\nPOP 1 2; #~ "
                 "Unexpected\nRETURN 0\n",
                 0},
        BlessRun{
            "in_bytecode_new_text",
            "#source\nx = 1;\n#bytecode\nPUSHINT 1;\nASS \"x\";\nPOP 1 2;\t#~ Missing\nRETURN 0\n",
            "#source\nx = 1;\n#bytecode\nPUSHINT 1;\nASS \"x\";\nPOP 1 2;\t#~ Assemblation "
            "Error :: Unexpected character '2' (',' or ';' were expected).\nRETURN 0\n",
            0},
        // Two annotations: a bless would delete one, so it writes nothing.
        BlessRun{"two_annotations_refused",
                 "#source\ny = (x;  #~ Missing\nz;  #~ other\n#bytecode\n",
                 "#source\ny = (x;  #~ Missing\nz;  #~ other\n#bytecode\n", 1}),
    [](const ::testing::TestParamInfo<BlessRun> &info) { return std::string(info.param.name); });

// The table row for two annotations shows only that the file is unchanged; this one pins the
// reason given to the user, with both line numbers.
TEST(NegativeBless, SaysWhyTwoAnnotationsAreNotRewritten)
{
    TempDir dir;
    std::string path =
        dir.Write("n.velk", "#source\ny = (x;  #~ Missing\nz;  #~ other\n#bytecode\n");
    RunResult run = RunVelk({"check", "--bless", path});
    EXPECT_NE(run.out.find("    not rewritten: the case has 2 annotations (lines 2 and 3) and a "
                           "compile reports one diagnostic: a bless would delete all but one; "
                           "keep the one you mean by hand\n"),
              std::string::npos)
        << run.out;
}

// The status stays 1 because the case on disk still fails: a dry run shows the fix without
// applying it.
TEST(NegativeBless, DryRunShowsTheMoveAndChangesNoByte)
{
    TempDir dir;
    std::string before = "#source\ny = (x;  #~ Got token\n#bytecode\n";
    std::string path = dir.Write("n.velk", before);
    RunResult run = RunVelk({"check", "--bless", "--dry-run", path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_NE(run.out.find("would rewrite " + path + ":"), std::string::npos) << run.out;
    // The leading newline ties the match to the start of a line, so the minus and plus are those
    // of a diff. `Got token` is no part of the real message, so the text is replaced while the two
    // blanks before the marker stay.
    EXPECT_NE(run.out.find("\n-y = (x;  #~ Got token\n+y = (x;  #~ " + MISSING + "\n"),
              std::string::npos)
        << run.out;
}

// velk-test knows nothing of annotations: the case aborts there.
TEST(NegativeCase, AbortsInVelkTest)
{
    TempDir dir;
    // The runner is given a directory, and the case is then named relative to it, as "n.velk" and
    // not "suite/n.velk".
    dir.Mkdir("suite");
    dir.Write("suite/n.velk", "#source\ny = (x;  #~ Missing\n#bytecode\n");
    RunResult run = velk_test::RunVelkTest({dir / "suite"});
    EXPECT_NE(run.out.find("Aborted (n.velk)"), std::string::npos) << run.out;
    // The runner splits its report: the result line goes to standard output and the diagnostic to
    // standard error.
    EXPECT_NE(run.err.find("Missing \")\", after sub-expression."), std::string::npos) << run.err;
}

}  // namespace

namespace {

// Random programs broken at a random place: blessing the annotated case
// always gives a text that passes, with one annotation, and every byte but
// the annotations' as it was.
TEST(NegativeBless, AnyBrokenProgramIsBlessedIntoAPassingCase)
{
    // Each one starts with a blank, so it does not fuse with the characters before it into one
    // operator or name. The draw below uses the literal 7, the number of entries here, and must
    // change with the list.
    static const char *const breakers[] = {" ?", " (", " )", " ;;", " = =", " break;", " ,"};
    TempDir dir;
    // Counts the seeds that reach a rewritten file. Programs that still compile, reports without a
    // place and refusals are left out, so the floor after the loop stops the test from passing
    // without having blessed much.
    int blessed_cases = 0;
    for (uint64_t seed = 1; seed <= 150; seed++) {
        ProgramGenerator generator(seed);
        std::string program = generator.Program(4);
        // Seeded from the loop counter, so a failing seed breaks the program in the same way on
        // each run. Plain remainders of the engine's output also avoid the library distributions,
        // whose results may differ between implementations.
        std::mt19937_64 rng(seed);
        // The + 1 makes the end of the program a possible place too; insert accepts a position
        // equal to the size.
        size_t at = rng() % (program.size() + 1);
        program.insert(at, breakers[rng() % 7]);
        // The annotation's text matches no diagnostic, so the bless cannot keep it and has to
        // write the real message. #bytecode is empty from the start, so only the annotation needs
        // to change.
        std::string file = "#source\n" + program + "#~ nothing like it\n#bytecode\n";
        std::string path = dir.Write("case.velk", file);
        CaseRun run;
        CaseRun_Execute(path.c_str(), &run);
        CaseModel model;
        CaseModel_OfRun(run, &model);
        NegativeCase negative;
        // The file always carries a marker, so the judge must find one; without it the rest of the
        // loop would have nothing to test.
        ASSERT_TRUE(Negative_Judge(run, model, &negative)) << file;
        std::string text;
        std::string why;
        if (!negative.compile_failed || negative.diagnostic.offset < 0) {
            // A breaker that left a valid program, or a place-less report.
            EXPECT_FALSE(Negative_BlessText(model, negative, &text, &why));
            // Each seed executes a new run, so the run is released on this early way out as well
            // as on the normal one.
            CaseRun_Release(&run);
            continue;
        }
        // The text and the reason are plain strings of this loop, so both stay usable after the
        // run is released on the next line.
        bool blessed = Negative_BlessText(model, negative, &text, &why);
        CaseRun_Release(&run);
        // Only a diagnostic inside a multi-line string may refuse.
        if (!blessed) {
            // The reason must mention the string; a refusal on any other ground fails the test.
            EXPECT_NE(why.find("string"), std::string::npos) << why << "\n" << file;
            continue;
        }
        blessed_cases++;
        // Overwrites the same file, so path still names it for the second execution.
        dir.Write("case.velk", text);
        CaseRun again;
        CaseRun_Execute(path.c_str(), &again);
        CaseModel again_model;
        CaseModel_OfRun(again, &again_model);
        NegativeCase judged;
        ASSERT_TRUE(Negative_Judge(again, again_model, &judged)) << text;
        EXPECT_EQ(judged.judgement.verdict, ExpectVerdict::PASS) << text;
        // Exactly one annotation shows that the new one replaced the old one instead of joining
        // it.
        EXPECT_EQ(judged.expected.size(), 1u) << text;
        CaseRun_Release(&again);
        // Without annotations both texts are the same, but for the blank
        // that stood before the old one and the line breaks they took.
        auto strip = [](std::string s) {
            // Drops each annotation up to its line break, then blanks and line breaks everywhere,
            // so `y = (x; #~ old` becomes `y=(x;`. Tabs and all other bytes are kept and must
            // agree.
            std::string out;
            for (size_t i = 0; i < s.size(); i++) {
                // At the last character compare looks at just the one byte left, so it cannot run
                // past the end. The inner loop stops on the newline, and the outer i++ then steps
                // over it.
                if (s.compare(i, 2, "#~") == 0) {
                    while (i < s.size() && s[i] != '\n') i++;
                    continue;
                }
                if (s[i] != ' ' && s[i] != '\n') out += s[i];
            }
            return out;
        };
        // Compares with the file as first written, not with the program, so the inserted breaker
        // must have survived the bless too.
        EXPECT_EQ(strip(text), strip(file)) << file << "\n---\n" << text;
    }
    // Most breakers break: the property is tested on most seeds.
    EXPECT_GT(blessed_cases, 100);
}

}  // namespace
