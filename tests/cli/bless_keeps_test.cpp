// What --bless keeps of a hand-written case: the author's labels follow
// their targets, new labels and statements take the author's layout, index
// targets stay indexes, and every other byte stays. Each fixture is blessed
// through velk itself, and its dry run's patch is applied with patch(1).
#include <gtest/gtest.h>

#include <string>

#include "cli.h"

using namespace velk;

using namespace velk_cli_test;

namespace {

struct KeepCase {
    const char *name;
    std::string before;
    std::string after;  // the whole file after the bless
};

void PrintTo(const KeepCase &c, std::ostream *os)
{
    *os << c.name;
}

// The unified diff that a dry run printed for the case "c.velk": from its
// "---" line to the blank line that ends the case's details.
std::string DryRunPatch(const std::string &out)
{
    size_t start = out.find("--- c.velk");
    if (start == std::string::npos) return "";
    size_t end = out.find("\n\n", start);
    return out.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

class BlessKeeps : public ::testing::TestWithParam<KeepCase> {};

TEST_P(BlessKeeps, TheAuthorsLayout)
{
    const KeepCase &c = GetParam();
    TempDir dir;
    dir.Write("c.velk", c.before);
    velk_test::RunOptions here;
    here.cwd = dir.path();

    // The dry run changes nothing, and its patch gives the blessed file.
    RunResult dry = RunVelk({"check", "--bless", "--dry-run", "c.velk"}, here);
    EXPECT_EQ(dry.status, 1) << dry.out;
    EXPECT_EQ(ReadFile(dir / "c.velk"), c.before);
    dir.Mkdir("patched");
    dir.Write("patched/c.velk", c.before);
    dir.Write("c.patch", DryRunPatch(dry.out));
    velk_test::RunOptions in_patched;
    in_patched.cwd = dir / "patched";
    RunResult patched = velk_test::RunProgram(
        "/usr/bin/patch", {"patch", "-s", "-p0", "-i", dir / "c.patch"}, in_patched);
    EXPECT_EQ(patched.status, 0) << patched.out << patched.err << dry.out;
    EXPECT_EQ(ReadFile(dir / "patched/c.velk"), c.after) << dry.out;

    // The bless writes exactly the expected file, which passes, and a
    // second bless finds nothing to change.
    RunResult bless = RunVelk({"check", "--bless", "c.velk"}, here);
    EXPECT_EQ(bless.status, 0) << bless.out;
    EXPECT_EQ(ReadFile(dir / "c.velk"), c.after);
    RunResult check = RunVelk({"check", "c.velk"}, here);
    EXPECT_EQ(check.status, 0) << check.out;
    RunResult again = RunVelk({"check", "--bless", "c.velk"}, here);
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(ReadFile(dir / "c.velk"), c.after);
}

std::string Crlf(std::string text)
{
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.replace(at, 1, "\r\n");
    return text;
}

#define SRC "#source\nx = 0;\nwhile x < 3:\n    x = x + 1;\ny = x;\n#bytecode\n"

// Labels padded so that every instruction stands in one column.
#define P "            "
#define HEAD P "PUSHINT 0;\n" P "ASS \"x\";\n" P "POP 1;\n"
#define COND "top:        PUSHVAR \"x\";\n" P "PUSHINT 3;\n" P "LSS;\n" P "JUMPIFNOTANDPOP done;\n"
#define BODY P "PUSHVAR \"x\";\n" P "PUSHINT 1;\n" P "ADD;\n" P "ASS \"x\";\n" P "POP 1;\n"
#define LOOP P "JUMP top;\n"
#define TAIL "done:       PUSHVAR \"x\";\n" P "ASS \"y\";\n" P "POP 1;\n" P "RETURN 0;\n"
const std::string PADDED = SRC HEAD COND BODY LOOP TAIL;

// Labels on lines of their own, instructions after a tab.
#define OWN_COND "top:\n\tPUSHVAR \"x\";\n\tPUSHINT 3;\n\tLSS;\n\tJUMPIFNOTANDPOP done;\n"
#define OWN_BODY "\tPUSHVAR \"x\";\n\tPUSHINT 1;\n\tADD;\n\tASS \"x\";\n\tPOP 1;\n\tJUMP top;\n"
#define OWN_TAIL "\tPUSHVAR \"x\";\n\tASS \"y\";\n\tPOP 1;\n\tRETURN 0;\n"
const std::string OWN_LINE =
    SRC "\tPUSHINT 0;\n\tASS \"x\";\n\tPOP 1;\n" OWN_COND OWN_BODY "done:\n" OWN_TAIL;

// One source statement per line.
#define LINE_HEAD "    PUSHINT 0; ASS \"x\"; POP 1;\n"
#define LINE_COND "top: PUSHVAR \"x\"; PUSHINT 3; LSS; JUMPIFNOTANDPOP done;\n"
#define LINE_BODY "    PUSHVAR \"x\"; PUSHINT 1; ADD; ASS \"x\"; POP 1; JUMP top;\n"

#define LINE_TAIL "done: PUSHVAR \"x\"; ASS \"y\"; POP 1;\n    RETURN 0;\n"
// The loop's source with a statement after the loop (a while's body is one
// statement), and with a second loop there.
#define SRC2 "#source\nx = 0;\nwhile x < 3:\n    x = x + 1;\nz = x;\ny = x;\n#bytecode\n"
#define SRC3 \
    "#source\nx = 0;\nwhile x < 3:\n    x = x + 1;\nwhile z: z = z - 1;\ny = x;\n#bytecode\n"

// A loop left by a break, up to the break's test.
#define BREAK_LOOP                                                                           \
    "#source\nn = 0;\nwhile true: {\n    n = n + 1;\n    if n == 10: break;\n}\n#bytecode\n" \
    "    PUSHINT 0;\n    ASS \"n\";\n    POP 1;\nL0: PUSHTRU;\n    JUMPIFNOTANDPOP L2;\n"    \
    "    PUSHVAR \"n\";\n    PUSHINT 1;\n    ADD;\n    ASS \"n\";\n    POP 1;\n"             \
    "    PUSHVAR \"n\";\n    PUSHINT 10;\n    EQL;\n"

// Every jump target written as an index.
#define INDEX_HEAD "\tPUSHINT 0;\n\tASS \"x\";\n\tPOP 1;\n\tPUSHVAR \"x\";\n\tPUSHINT 3;\n\tLSS;\n"
#define INDEX_TAIL "\tASS \"x\";\n\tPOP 1;\n\tJUMP 3;\n" OWN_TAIL
const std::string INDEXED =
    SRC INDEX_HEAD "\tJUMPIFNOTANDPOP 13;\n\tPUSHVAR \"x\";\n\tPUSHINT 1;\n\tADD;\n" INDEX_TAIL;

INSTANTIATE_TEST_SUITE_P(
    Fixtures, BlessKeeps,
    ::testing::Values(
        // The statement that carried "done:" goes; the label moves to the
        // next one, in the label column, and no "L0" appears.
        KeepCase{"label_on_a_deleted_instruction",
                 SRC HEAD COND BODY LOOP "done:       POP 1;\n" P "PUSHVAR \"x\";\n" P
                                         "ASS \"y\";\n" P "POP 1;\n" P "RETURN 0;\n",
                 PADDED},
        KeepCase{"label_on_a_deleted_instruction_own_line",
                 SRC "\tPUSHINT 0;\n\tASS \"x\";\n\tPOP 1;\n" OWN_COND OWN_BODY
                     "done:\n\tPOP 1;\n" OWN_TAIL,
                 OWN_LINE},
        KeepCase{"label_on_a_deleted_instruction_crlf",
                 Crlf(SRC HEAD COND BODY LOOP "done:       POP 1;\n" P "PUSHVAR \"x\";\n" P
                                              "ASS \"y\";\n" P "POP 1;\n" P "RETURN 0;\n"),
                 Crlf(PADDED)},
        // The author put "top:" one instruction too early: it moves to the
        // target, the statement it left keeps its column.
        KeepCase{"moved_target",
                 SRC P "PUSHINT 0;\n" P "ASS \"x\";\ntop:        POP 1;\n" P "PUSHVAR \"x\";\n" P
                       "PUSHINT 3;\n" P "LSS;\n" P "JUMPIFNOTANDPOP done;\n" BODY LOOP TAIL,
                 PADDED},
        KeepCase{"moved_target_own_line",
                 SRC "\tPUSHINT 0;\n\tASS \"x\";\ntop:\n\tPOP 1;\n\tPUSHVAR \"x\";\n\tPUSHINT "
                     "3;\n\tLSS;\n\tJUMPIFNOTANDPOP done;\n" OWN_BODY "done:\n" OWN_TAIL,
                 OWN_LINE},
        // A target no author label names gets a new one in the label column.
        KeepCase{"new_label_in_the_label_column",
                 SRC HEAD "top:        PUSHVAR \"x\";\n" P "PUSHINT 3;\n" P "LSS;\n" P
                          "POP 1;\n" BODY P "PUSHVAR \"x\";\n" P "ASS \"y\";\n" P "POP 1;\n" P
                          "RETURN 0;\n",
                 SRC HEAD "top:        PUSHVAR \"x\";\n" P "PUSHINT 3;\n" P "LSS;\n" P
                          "JUMPIFNOTANDPOP L0;\n" BODY LOOP "L0:         PUSHVAR \"x\";\n" P
                          "ASS \"y\";\n" P "POP 1;\n" P "RETURN 0;\n"},
        KeepCase{"new_label_after_a_tab",
                 SRC "\tPUSHINT 0;\n\tASS \"x\";\n\tPOP 1;\ntop:\tPUSHVAR \"x\";\n\tPUSHINT "
                     "3;\n\tLSS;\n\tPOP 1;\n" OWN_BODY OWN_TAIL,
                 SRC "\tPUSHINT 0;\n\tASS \"x\";\n\tPOP 1;\ntop:\tPUSHVAR \"x\";\n\tPUSHINT "
                     "3;\n\tLSS;\n\tJUMPIFNOTANDPOP L0;\n" OWN_BODY
                     "L0:\tPUSHVAR \"x\";\n\tASS \"y\";\n\tPOP 1;\n\tRETURN 0;\n"},
        // A new source statement goes on a line of its own, as the author's do.
        KeepCase{"statements_per_line", SRC LINE_HEAD LINE_COND LINE_BODY "done: RETURN 0;\n",
                 SRC LINE_HEAD LINE_COND LINE_BODY
                 "done: PUSHVAR \"x\"; ASS \"y\"; POP 1;\n    RETURN 0;\n"},
        // Where each line holds one source statement, a new statement that
        // the alignment starts inside a line ends that line and the rest of
        // it follows on a line of its own.
        KeepCase{"new_statement_inside_a_shared_line",
                 SRC2 LINE_HEAD LINE_COND LINE_BODY "done: PUSHVAR \"x\"; ASS \"y\"; POP 1;\n"
                                                    "    RETURN 0;\n",
                 SRC2 LINE_HEAD LINE_COND LINE_BODY "done: PUSHVAR \"x\"; ASS \"z\"; POP 1;\n"
                                                    "    PUSHVAR \"x\"; ASS \"y\"; POP 1;\n"
                                                    "    RETURN 0;\n"},
        KeepCase{"new_statement_inside_a_shared_line_crlf",
                 Crlf(SRC2 LINE_HEAD LINE_COND LINE_BODY
                      "done: PUSHVAR \"x\"; ASS \"y\"; POP 1;\n    RETURN 0;\n"),
                 Crlf(SRC2 LINE_HEAD LINE_COND LINE_BODY
                      "done: PUSHVAR \"x\"; ASS \"z\"; POP 1;\n    PUSHVAR \"x\"; ASS \"y\"; "
                      "POP 1;\n    RETURN 0;\n")},
        KeepCase{"new_statement_inside_a_shared_line_without_labels",
                 "#source\nx = 1;\ny = 1;\nz = 1;\n#bytecode\n\tPUSHINT 1; ASS \"x\"; POP 1;\n"
                 "\tPUSHINT 1; ASS \"z\"; POP 1;\n\tRETURN 0;\n",
                 "#source\nx = 1;\ny = 1;\nz = 1;\n#bytecode\n\tPUSHINT 1; ASS \"x\"; POP 1;\n"
                 "\tPUSHINT 1; ASS \"y\"; POP 1;\n\tPUSHINT 1; ASS \"z\"; POP 1;\n\tRETURN 0;\n"},
        // A missing instruction of a source statement goes on that
        // statement's line, at its end or at its start.
        KeepCase{"missing_instruction_at_the_end_of_a_line",
                 SRC "    PUSHINT 0; ASS \"x\";\n" LINE_COND LINE_BODY LINE_TAIL,
                 SRC LINE_HEAD LINE_COND LINE_BODY LINE_TAIL},
        KeepCase{"missing_instruction_at_the_start_of_a_line",
                 SRC LINE_HEAD LINE_COND
                 "    PUSHINT 1; ADD; ASS \"x\"; POP 1; JUMP top;\n" LINE_TAIL,
                 SRC LINE_HEAD LINE_COND LINE_BODY LINE_TAIL},
        // A new loop on one source line is one line, its new label in the
        // author's label layout: one blank after it, as the author's have.
        KeepCase{"new_loop_on_a_line_of_its_own", SRC3 LINE_HEAD LINE_COND LINE_BODY LINE_TAIL,
                 SRC3 LINE_HEAD LINE_COND LINE_BODY
                 "done: PUSHVAR \"z\"; JUMPIFNOTANDPOP L0; PUSHVAR \"z\"; PUSHINT 1; SUB; ASS "
                 "\"z\"; POP 1; JUMP done;\nL0: PUSHVAR \"x\"; ASS \"y\"; POP 1;\n    RETURN 0;\n"},
        // Where the author writes the whole program on one line, a new
        // statement joins it.
        KeepCase{"one_line_program",
                 "#source\nx = 1;\ny = 2;\n#bytecode\nPUSHINT 1; ASS \"x\"; POP 1; RETURN 0;\n",
                 "#source\nx = 1;\ny = 2;\n#bytecode\nPUSHINT 1; ASS \"x\"; POP 1; PUSHINT 2; ASS "
                 "\"y\"; POP 1; RETURN 0;\n"},
        // The break's jump is missing: the loop's jump back now stands where
        // the break goes, and both "L0" and "L2" have a jump to the end. The
        // label already there keeps it; "L0" stays on the loop's head.
        KeepCase{"label_that_stays_before_one_that_moves",
                 BREAK_LOOP "    JUMPIFNOTANDPOP L1;\nL1: JUMP L0;\nL2: RETURN 0;\n",
                 BREAK_LOOP "    JUMPIFNOTANDPOP L1;\n    JUMP L2;\nL1: JUMP L0;\nL2: RETURN 0;\n"},
        // One wrong opcode is one changed line; the indexes stay indexes.
        KeepCase{"index_targets_one_wrong_opcode",
                 SRC INDEX_HEAD
                 "\tJUMPIFNOTANDPOP 13;\n\tPUSHVAR \"x\";\n\tPUSHINT 1;\n\tSUB;\n" INDEX_TAIL,
                 INDEXED},
        // A missing instruction moves the later targets: only the jumps
        // whose index no longer names their instruction change.
        KeepCase{"index_targets_renumbered",
                 SRC "\tPUSHINT 0;\n\tASS \"x\";\n\tPUSHVAR \"x\";\n\tPUSHINT 3;\n\tLSS;\n"
                     "\tJUMPIFNOTANDPOP 12;\n\tPUSHVAR \"x\";\n\tPUSHINT 1;\n\tADD;\n\tASS "
                     "\"x\";\n\tPOP 1;\n\tJUMP 2;\n" OWN_TAIL,
                 INDEXED}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
