// The text that --bless writes: only the differing statements change, in
// the author's layout, and --dry-run shows that change without making it.
#include <gtest/gtest.h>

#include <string>

#include "cli.h"
#include "cli/bless/bless.h"
#include "cli/view/listing.h"
#include "test/testcase.h"

using namespace velk;

using namespace velk::cli;

using namespace velk_cli_test;

namespace {

// The case text blessed in-process: the #bytecode section rewritten to the
// listing of the #source section.
std::string Blessed(const std::string &text)
{
    Error error;
    Error_Init(&error);
    TestCaseSections sections = {};
    bool split = splitTestCaseText(text.data(), text.size(), &sections, &error);
    Error_Free(&error);
    if (!split) {
        ADD_FAILURE() << "does not split: " << text;
        return "";
    }
    ExePtr compiled = CompileText(text.substr(sections.source_offset, sections.source_length));
    if (compiled == nullptr) return "";
    std::string listing;
    ListingFailure failure;
    EXPECT_TRUE(Listing_Render(compiled.get(), nullptr, &listing, &failure)) << failure.message;
    std::string out;
    std::string why;
    EXPECT_TRUE(Bless_Splice(text.data(), text.size(), sections, listing, &out, &why)) << why;
    return out;
}

// A hand-written loop: the author's labels, tabs, a label on the line of its
// instruction and another on a line of its own, two statements on one line.
#define SRC "#source\nx = 0;\nwhile x < 3:\n    x = x + 1;\ny = x;\n#bytecode\n"
#define HEAD "\tPUSHINT 0;\n\tASS \"x\";\n"
#define POP1 "\tPOP 1;\n"
#define COND "top:\tPUSHVAR \"x\"; PUSHINT 3;\n\tLSS;\n\tJUMPIFNOTANDPOP done;\n"
#define BODY "\tPUSHVAR \"x\";\n\tPUSHINT 1;\n\tADD;\n\tASS \"x\";\n\tPOP 1;\n\tJUMP top;\n"
#define TAIL "done:\n\tPUSHVAR \"x\";\n\tASS \"y\";\n\tPOP 1;\n\tRETURN 0;\n"

struct RestoreCase {
    const char *name;
    std::string author;  // the passing case as its author wrote it
    std::string broken;  // the same case with one fault in its #bytecode section
};

void PrintTo(const RestoreCase &c, std::ostream *os)
{
    *os << c.name;
}

class BlessRestores : public ::testing::TestWithParam<RestoreCase> {};

// Blessing a case whose only fault is one edit gives back the author's file
// byte for byte: the fault's line changes and no other.
TEST_P(BlessRestores, TheAuthorsFileByteForByte)
{
    EXPECT_EQ(Blessed(GetParam().broken), GetParam().author);
}

std::string Crlf(std::string text)
{
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.replace(at, 1, "\r\n");
    return text;
}

std::string CrOnly(std::string text)
{
    for (char &c : text)
        if (c == '\n') c = '\r';
    return text;
}

const std::string AUTHOR = SRC HEAD POP1 COND BODY TAIL;

INSTANTIATE_TEST_SUITE_P(
    Faults, BlessRestores,
    ::testing::Values(
        RestoreCase{
            "changed_opcode", AUTHOR,
            SRC HEAD POP1 COND
            "\tPUSHVAR \"x\";\n\tPUSHINT 1;\n\tSUB;\n\tASS \"x\";\n\tPOP 1;\n\tJUMP top;\n" TAIL},
        RestoreCase{"missing_instruction", AUTHOR, SRC HEAD COND BODY TAIL},
        RestoreCase{"extra_instruction", AUTHOR, SRC HEAD POP1 POP1 COND BODY TAIL},
        RestoreCase{"extra_instruction_on_a_shared_line", AUTHOR,
                    SRC HEAD POP1 "top:\tPUSHVAR \"x\"; POP 1; PUSHINT 3;\n\tLSS;\n"
                                  "\tJUMPIFNOTANDPOP done;\n" BODY TAIL},
        RestoreCase{
            "wrong_target", AUTHOR,
            SRC HEAD POP1 COND
            "\tPUSHVAR \"x\";\n\tPUSHINT 1;\n\tADD;\n\tASS \"x\";\n\tPOP 1;\n\tJUMP done;\n" TAIL},
        RestoreCase{"changed_operand_crlf", Crlf(AUTHOR),
                    Crlf(SRC HEAD POP1 COND "\tPUSHVAR \"x\";\n\tPUSHINT 2;\n\tADD;\n\tASS "
                                            "\"x\";\n\tPOP 1;\n\tJUMP top;\n" TAIL)},
        RestoreCase{"missing_instruction_crlf", Crlf(AUTHOR), Crlf(SRC HEAD COND BODY TAIL)},
        RestoreCase{"missing_instruction_cr_only", CrOnly(AUTHOR), CrOnly(SRC HEAD COND BODY TAIL)},
        // In a CRLF file, a string's line feed is a byte of the string.
        RestoreCase{"string_with_a_line_feed_crlf",
                    Crlf("#source\ns = 'a\\nb';\n#bytecode\n  PUSHSTR \"a") + "\n" +
                        Crlf("b\";\n  ASS \"s\";\n  POP 1;\n  RETURN 0;\n"),
                    Crlf("#source\ns = 'a\\nb';\n#bytecode\n  PUSHSTR \"a") + "\n" +
                        Crlf("b\";\n  ASS \"s\";\n  RETURN 0;\n")},
        // Sections in the other order, statements on the directive's line.
        RestoreCase{"bytecode_first", "#bytecode PUSHVAR \"x\"; POP 1; RETURN 0\n#source\nx;\n",
                    "#bytecode PUSHVAR \"x\"; POP 2; RETURN 0\n#source\nx;\n"}),
    [](const auto &info) { return std::string(info.param.name); });

struct LayoutCase {
    const char *name;
    std::string text;
    std::string blessed;
};

void PrintTo(const LayoutCase &c, std::ostream *os)
{
    *os << c.name;
}

class BlessLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BlessLayout, WritesNewStatementsAsTheAuthorWould)
{
    EXPECT_EQ(Blessed(GetParam().text), GetParam().blessed);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BlessLayout,
    ::testing::Values(
        // A placeholder section: the program goes around the statement that stays.
        LayoutCase{"placeholder", "#source\nx;\n#bytecode\n  RETURN 0\n",
                   "#source\nx;\n#bytecode\n  PUSHVAR \"x\";\n  POP 1;\n  RETURN 0\n"},
        // The last statement may lack its ";"; one put after it needs one.
        LayoutCase{"after_a_last_statement_without_semicolon",
                   "#source\nx;\n#bytecode\nPUSHVAR \"x\";\nPOP 1",
                   "#source\nx;\n#bytecode\nPUSHVAR \"x\";\nPOP 1;\nRETURN 0;"},
        // An empty section gets the whole listing, its statements on lines of
        // the file's kind; a string's line feed stays one.
        LayoutCase{"empty_section_crlf", "#source\r\ns = 'a\\nb';\r\n#bytecode\r\n",
                   "#source\r\ns = 'a\\nb';\r\n#bytecode\r\n    PUSHSTR \"a\nb\";\r\n"
                   "    ASS \"s\";\r\n    POP 1;\r\n    RETURN 0;\r\n"},
        LayoutCase{"empty_section_cr_only", "#source\rx;\r#bytecode\r",
                   "#source\rx;\r#bytecode\r    PUSHVAR \"x\";\r    POP 1;\r    RETURN 0;\r"},
        // A new target gets a label in the layout of the author's labels,
        // named so as not to clash with them.
        LayoutCase{"new_label_own_line",
                   "#source\nwhile a: b;\n#bytecode\nL0:\n\tPUSHVAR \"a\";\n\tRETURN 0;\n",
                   "#source\nwhile a: b;\n#bytecode\nL0:\n\tPUSHVAR \"a\";\n\tJUMPIFNOTANDPOP L1;\n"
                   "\tPUSHVAR \"b\";\n\tPOP 1;\n\tJUMP L0;\nL1:\n\tRETURN 0;\n"},
        LayoutCase{"new_label_same_line",
                   "#source\nwhile a: b;\n#bytecode\nL1: PUSHVAR \"a\";\n    RETURN 0;\n",
                   "#source\nwhile a: b;\n#bytecode\nL1: PUSHVAR \"a\";\n    JUMPIFNOTANDPOP L0;\n"
                   "    PUSHVAR \"b\";\n    POP 1;\n    JUMP L1;\nL0: RETURN 0;\n"},
        // A target the author wrote as an index stays an index: kept where
        // it still names its instruction, renumbered where it does not.
        LayoutCase{"index_target",
                   "#source\nwhile a: b;\n#bytecode\nPUSHVAR \"a\"; JUMPIFNOTANDPOP 5;\n"
                   "PUSHVAR \"b\"; JUMP 0; RETURN 0;\n",
                   "#source\nwhile a: b;\n#bytecode\nPUSHVAR \"a\"; JUMPIFNOTANDPOP 5;\n"
                   "PUSHVAR \"b\"; POP 1; JUMP 0; RETURN 0;\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// --dry-run prints the unified diff of the file and leaves every byte; the
// bless then changes just the line that the diff names.
TEST(BlessDryRun, PrintsTheDiffAndChangesNothing)
{
    TempDir dir;
    std::string broken = SRC HEAD POP1 COND
        "\tPUSHVAR \"x\";\n\tPUSHINT 1;\n\tSUB;\n\tASS \"x\";\n\tPOP 1;\n\tJUMP top;\n" TAIL;
    std::string path = dir.Write("loop.velk", broken);
    RunResult dry = RunVelk({"check", "--bless", "--dry-run", path});
    EXPECT_EQ(dry.status, 1);
    EXPECT_EQ(ReadFile(path), broken);
    std::string diff =
        "    would rewrite " + path + ":\n--- " + path + "\t\n+++ " + path +
        "\t\n@@ -12,7 +12,7 @@\n"
        " \tJUMPIFNOTANDPOP done;\n \tPUSHVAR \"x\";\n \tPUSHINT 1;\n-\tSUB;\n+\tADD;\n"
        " \tASS \"x\";\n \tPOP 1;\n \tJUMP top;\n\n";
    EXPECT_NE(dry.out.find(diff), std::string::npos) << dry.out;
    // Nothing is rewritten in a dry run: the count line says what would be.
    EXPECT_NE(dry.out.find("1 case: 0 passed, 1 failed, 0 aborted, 1 would be rewritten\n"),
              std::string::npos)
        << dry.out;
    // A case that a bless cannot rewrite is not counted.
    std::string stuck = dir.Write("stuck.velk", "#source\nx = 1.7;\n#bytecode\nRETURN 0;\n");
    RunResult both = RunVelk({"check", "--bless", "--dry-run", path, stuck});
    EXPECT_EQ(both.status, 1);
    EXPECT_NE(both.out.find("    would not rewrite: "), std::string::npos) << both.out;
    EXPECT_NE(both.out.find("2 cases: 0 passed, 2 failed, 0 aborted, 1 would be rewritten\n"),
              std::string::npos)
        << both.out;
    EXPECT_EQ(ReadFile(stuck), "#source\nx = 1.7;\n#bytecode\nRETURN 0;\n");

    RunResult bless = RunVelk({"check", "--bless", path});
    EXPECT_EQ(bless.status, 0) << bless.out;
    EXPECT_EQ(ReadFile(path), AUTHOR);

    RunResult usage = RunVelk({"check", "--dry-run", path});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("velk: option '--dry-run' needs --bless\n"), std::string::npos)
        << usage.err;
}

}  // namespace
