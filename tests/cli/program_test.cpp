// The case model's programs: each instruction's opcode, target and span,
// read in place, as the library decodes them, and nothing left held once
// the model is released.
#include <gtest/gtest.h>

#include <string>

#include "cli.h"
#include "cli/model/case_model.h"
#include "cli/model/program.h"

using namespace velk;

using namespace velk::cli;

using namespace velk_cli_test;

namespace {

struct ProgramCase {
    const char *name;
    bool compile;  // Velk source; else bytecode text
    std::string text;
};

void PrintTo(const ProgramCase &c, std::ostream *os)
{
    *os << c.name;
}

class InstrHeads : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(InstrHeads, AreWhatDecodingEachInstructionGives)
{
    const ProgramCase &c = GetParam();
    ExePtr exe = c.compile ? CompileText(c.text) : AssembleText(c.text);
    ASSERT_NE(exe.get(), nullptr);
    Program program = Program_Decode(exe.get());
    ASSERT_EQ(Program_Size(program), exe->bodyl);
    int targets = 0, outside = 0;
    for (int i = 0; i < Program_Size(program); i++) {
        // What the library decodes, against the kept head and Program_At.
        int opcode = 0, count = MAX_OPS;
        Operand ops[MAX_OPS] = {};
        ASSERT_TRUE(Executable_Fetch(exe.get(), i, &opcode, ops, &count));
        bool has_target = count > 0 && Executable_IsTargetOperand(opcode, 0);
        bool inside = has_target && ops[0].as_int >= 0 && ops[0].as_int < exe->bodyl;
        const InstrHead head = Program_Head(program, i);
        EXPECT_EQ(head.opcode, opcode) << i;
        EXPECT_EQ(head.has_target, has_target) << i;
        EXPECT_EQ(head.target_inside, inside) << i;
        EXPECT_EQ(head.target, inside ? ops[0].as_int : -1) << i;
        const DecodedInstr d = Program_At(program, i);
        EXPECT_EQ(d.opcode, opcode) << i;
        ASSERT_EQ(d.count, count) << i;
        for (int k = 0; k < count; k++) {
            EXPECT_EQ(d.ops[k].type, ops[k].type) << i;
            EXPECT_EQ(d.ops[k].as_int, ops[k].as_int) << i;  // the bits of any type
        }
        EXPECT_EQ(d.has_target, has_target) << i;
        EXPECT_EQ(d.target_inside, inside) << i;
        if (has_target) {
            EXPECT_EQ(d.target, ops[0].as_int) << i;
        }
        int offset = 0, length = 0;
        EXPECT_TRUE(Program_Span(program, i, &offset, &length)) << i;
        EXPECT_EQ(offset, Executable_GetInstrOffset(exe.get(), i)) << i;
        EXPECT_EQ(length, Executable_GetInstrLength(exe.get(), i)) << i;
        EXPECT_EQ(d.offset, offset) << i;
        EXPECT_EQ(d.length, length) << i;
        targets += has_target ? 1 : 0;
        outside += has_target && !inside ? 1 : 0;
    }
    EXPECT_GT(targets, 0) << "the fixture has no target to keep";
    if (!c.compile) {
        EXPECT_EQ(outside, 2) << "JUMP 99 and JUMPIFANDPOP 8 lie outside";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, InstrHeads,
    ::testing::Values(
        ProgramCase{"loops_and_functions", true,
                    "fun f(n)\n    if n <= 1: return 1;\n    else return n * f(n - 1);\n"
                    "x = 0;\nwhile x < 10: x = x + 1;\ny = f(x) + 1.5;\ns = \"a\";\n"},
        // Index targets, one past the end of the program and far past it, and
        // every operand type.
        ProgramCase{"index_targets", false,
                    "JUMP 99;\nPUSHFUN 0, 1;\nJUMP 1;\nJUMPIFANDPOP 8;\nPUSHFLT 1.5;\n"
                    "PUSHSTR \"a\";\nCALL 1, 2;\nRETURN 0;\n"}),
    [](const ::testing::TestParamInfo<ProgramCase> &info) { return info.param.name; });

// Released, the model holds no memory of the statements or the tokens:
// a bless lets it go before the check that costs the most (an empty list
// assigned to a vector would keep its capacity).
TEST(ModelRelease, GivesBackTheStatementsAndTheTokens)
{
    std::string text = "#source\nx = 1;\nwhile x < 3: x = x + 1;\n#bytecode\n";
    std::string bytecode = "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0;\n";
    text += bytecode;
    TestCaseSections sections;
    Error error;
    Error_Init(&error);
    ASSERT_TRUE(splitTestCaseText(text.data(), text.size(), &sections, &error));
    Error_Free(&error);
    ExePtr compiled = CompileText(text.substr(sections.source_offset, sections.source_length));
    ExePtr assembled =
        AssembleText(text.substr(sections.bytecode_offset, sections.bytecode_length));
    ASSERT_NE(compiled.get(), nullptr);
    ASSERT_NE(assembled.get(), nullptr);
    CaseModel model;
    CaseModel_Build(text, sections, compiled.get(), assembled.get(), &model);
    ASSERT_EQ(model.statements.size(), 4u);
    CaseModel_Release(&model);
    EXPECT_EQ(model.statements.capacity(), 0u);
    EXPECT_EQ(model.compiled.exe, nullptr);
    EXPECT_EQ(model.assembled.exe, nullptr);
    EXPECT_EQ(model.source.tokens.capacity(), 0u);
    EXPECT_EQ(model.lines.starts.capacity(), 1u);
}

}  // namespace
