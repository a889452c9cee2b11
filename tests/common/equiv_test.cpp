/*
 * Compares pairs of programs with Executable_Equiv and checks both the verdict and the exact bytes
 * it logs. One table of cases is run twice, once with the log captured in memory and once with a
 * null log, where the verdict must stay the same and nothing may be printed. The later tests lay
 * out Executable records by hand on the stack, to place strings at chosen offsets and fill slots
 * that a built program would leave zero. Those records borrow local arrays, so they are compared
 * but never released as executables.
 */
#include "velk/common/equiv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "bytecode.h"
#include "velk/utils/source.h"

using namespace velk;

namespace {

// The prefix the test runner puts in front of every log line.
const char *const kPrefix = "  \x1b[0;37mLog\x1b[0m :: ";

// Runs the comparison with a log captured in memory.
bool EquivLogged(Executable *exe1, Executable *exe2, std::string *log)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *stream = open_memstream(&buf, &len);
    bool result = Executable_Equiv(exe1, exe2, stream, kPrefix);
    // Closing the stream is what brings buf and len up to date, so the copy into log has to come
    // after it. The buffer is malloc memory and is released with free.
    fclose(stream);
    *log = std::string(buf, len);
    free(buf);
    return result;
}

// One pair of programs with the verdict and the log line expected for it. The prefix is left out
// of line because the test adds it.
struct EquivCase {
    // Also becomes the name of the generated test, so it must be unique and made of letters,
    // digits or underscores.
    const char *label;
    std::vector<Ins> prog1;
    std::vector<Ins> prog2;
    bool equal;
    std::string line;  // after the prefix; empty when equal
};

void PrintTo(const EquivCase &c, std::ostream *os)
{
    *os << c.label;
}

class Equiv : public testing::TestWithParam<EquivCase> {};

TEST_P(Equiv, ResultAndTheOneLogLine)
{
    const EquivCase &c = GetParam();
    ExePtr exe1 = BuildExe(c.prog1), exe2 = BuildExe(c.prog2);
    // A program that could not be built stops the test here, before its null pointer reaches the
    // comparison.
    ASSERT_TRUE(exe1 && exe2);
    std::string log;
    EXPECT_EQ(EquivLogged(exe1.get(), exe2.get(), &log), c.equal);
    // The whole log is compared, so a second line, a missing newline or any output for equal
    // programs fails the case.
    EXPECT_EQ(log, c.equal ? std::string() : kPrefix + c.line);
}

TEST_P(Equiv, NullLogGivesTheSameResultAndWritesNothing)
{
    const EquivCase &c = GetParam();
    ExePtr exe1 = BuildExe(c.prog1), exe2 = BuildExe(c.prog2);
    ASSERT_TRUE(exe1 && exe2);
    // Both captures must start before the call and be collected after it, since collecting ends a
    // capture. The prefix is still passed, to show that it is not printed on its own.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    bool result = Executable_Equiv(exe1.get(), exe2.get(), nullptr, kPrefix);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.equal);
    EXPECT_EQ(out + err, "");
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The integer pairs guard the full 64 bits: 4294967297 is 2^32 + 1 and shares its low half with 1,
// and 4294967295 shares its low half with -1. Floats compare by value, so -0.0 equals 0.0 although
// the bits differ, and NaN differs from itself although they agree. The log prints six decimals,
// which is why two different floats can both read 0.300000. A differing instruction is reported
// ahead of a differing size.
INSTANTIATE_TEST_SUITE_P(
    Programs, Equiv,
    testing::Values(
        EquivCase{"BothEmpty", {}, {}, true, ""},
        EquivCase{"SpansIgnored",
                  {{PUSHINT, {IntOp(1)}, 0, 1}, {RETURN, {IntOp(0)}, 2, 0}},
                  {{PUSHINT, {IntOp(1)}, 7, 7}, {RETURN, {IntOp(0)}, 30, 6}},
                  true,
                  ""},
        EquivCase{"FirstEndsEarly",
                  {{PUSHINT, {IntOp(1)}}},
                  {{PUSHINT, {IntOp(1)}}, {RETURN, {IntOp(0)}}},
                  false,
                  "Executables have different sizes\n"},
        EquivCase{"SecondEndsEarly",
                  {{PUSHINT, {IntOp(1)}}, {RETURN, {IntOp(0)}}},
                  {{PUSHINT, {IntOp(1)}}},
                  false,
                  "Executables have different sizes\n"},
        EquivCase{"FirstDifferenceWinsOverSize",
                  {{ADD, {}}},
                  {{SUB, {}}, {RETURN, {IntOp(0)}}},
                  false,
                  "Instructions at index 0 have different opcodes (\"ADD\" != \"SUB\")\n"},
        EquivCase{"Opcodes",
                  {{PUSHTRU, {}}, {LSS, {}}},
                  {{PUSHTRU, {}}, {JUMPIFNOTANDPOP, {IntOp(0)}}},
                  false,
                  "Instructions at index 1 have different opcodes (\"LSS\" != "
                  "\"JUMPIFNOTANDPOP\")\n"},
        EquivCase{"Integers",
                  {{PUSHNNE, {}}, {PUSHNNE, {}}, {PUSHNNE, {}}, {PUSHINT, {IntOp(1)}}},
                  {{PUSHNNE, {}}, {PUSHNNE, {}}, {PUSHNNE, {}}, {PUSHINT, {IntOp(-2)}}},
                  false,
                  "PUSHINT Instructions (at index 3) have different integer operands (at index "
                  "0) (1 != -2)\n"},
        EquivCase{"SecondIntegerOperand",
                  {{CALL, {IntOp(2), IntOp(1)}}},
                  {{CALL, {IntOp(2), IntOp(3)}}},
                  false,
                  "CALL Instructions (at index 0) have different integer operands (at index 1) "
                  "(1 != 3)\n"},
        EquivCase{"IntegersDifferingAboveBit31",
                  {{PUSHINT, {IntOp(1)}}},
                  {{PUSHINT, {IntOp(4294967297)}}},
                  false,
                  "PUSHINT Instructions (at index 0) have different integer operands (at index "
                  "0) (1 != 4294967297)\n"},
        EquivCase{"NegativeAgainstItsLow32Bits",
                  {{JUMP, {IntOp(-1)}}},
                  {{JUMP, {IntOp(4294967295)}}},
                  false,
                  "JUMP Instructions (at index 0) have different integer operands (at index 0) "
                  "(-1 != 4294967295)\n"},
        EquivCase{"FloatsWithNoTolerance",
                  {{PUSHFLT, {FltOp(0.30000000000000004)}}},
                  {{PUSHFLT, {FltOp(0.3)}}},
                  false,
                  "PUSHFLT Instructions (at index 0) have different floating operands (at index "
                  "0) (0.300000 != 0.300000)\n"},
        EquivCase{"NaNEqualsNothing",
                  {{PUSHFLT, {FltOp(kNaN)}}},
                  {{PUSHFLT, {FltOp(kNaN)}}},
                  false,
                  "PUSHFLT Instructions (at index 0) have different floating operands (at index "
                  "0) (nan != nan)\n"},
        EquivCase{
            "SignedZerosEqual", {{PUSHFLT, {FltOp(-0.0)}}}, {{PUSHFLT, {FltOp(0.0)}}}, true, ""},
        EquivCase{"Strings",
                  {{PUSHSTR, {StrOp("a")}}, {ASS, {StrOp("x")}}},
                  {{PUSHSTR, {StrOp("a")}}, {ASS, {StrOp("xy")}}},
                  false,
                  "ASS Instructions (at index 1) have different string operands (at index 0) "
                  "(\"x\" != \"xy\")\n"},
        EquivCase{"EqualTextsFromDifferentStrings",
                  {{PUSHSTR, {StrOp("one")}}, {PUSHVAR, {StrOp("two")}}},
                  {{PUSHSTR, {StrOp("one")}}, {PUSHVAR, {StrOp("two")}}},
                  true,
                  ""}),
    [](const testing::TestParamInfo<EquivCase> &info) { return info.param.label; });

// The same string at another place in the data area: a hand-made program
// whose PUSHSTR refers to offset 4 of "zzz\0hi\0".
TEST(EquivPlacement, StringsCompareByContentWhereverTheyLie)
{
    // Value initialisation zeroes the fields not set below, so the record carries no source.
    Executable exe{};
    Instruction body[1] = {};
    // The array holds seven bytes: "zzz", its NUL, "hi" and the NUL the compiler adds. Offset 4 is
    // therefore the 'h'.
    char head[] = "zzz\0hi";
    body[0].opcode = PUSHSTR;
    body[0].operands[0] = 4;
    exe.refs = 1;
    // sizeof counts the final NUL, which the data area needs because its strings end at their NUL.
    exe.headl = sizeof head;
    exe.bodyl = 1;
    exe.head = head;
    exe.body = body;
    ExePtr built = BuildExe({{PUSHSTR, {StrOp("hi")}}});
    ASSERT_TRUE(built);
    std::string log;
    EXPECT_TRUE(EquivLogged(built.get(), &exe, &log));
    // Repeated with the arguments swapped, so that neither side is tied to one layout. Both calls
    // overwrite log; the check below sees the second.
    EXPECT_TRUE(EquivLogged(&exe, built.get(), &log));
    EXPECT_EQ(log, "");
}

// Hand-made programs over one data area "a\0a\0": the same text at two
// offsets is the same string, and what lies in a slot the opcode does not
// use plays no part.
TEST(EquivPlacement, SameDataAreaOtherOffsetsAndUnusedSlots)
{
    char head[] = "a\0a";
    Instruction body1[2] = {}, body2[2] = {};
    body1[0].opcode = body2[0].opcode = PUSHSTR;
    // Offsets 0 and 2 both lead to "a" in the shared array, so comparing the raw operands would
    // wrongly tell these instructions apart.
    body1[0].operands[0] = 0;
    body2[0].operands[0] = 2;
    body1[1].opcode = body2[1].opcode = POP;
    body1[1].operands[0] = body2[1].operands[0] = 1;
    // POP has one operand, in slot 0. The 77 lies in slot 2, so a comparison over the whole
    // operand array would fail here.
    body2[1].operands[2] = 77;
    // Both records point at the same head and at the local bodies without copying them, so a later
    // change to body2 is seen through exe2.
    Executable exe1{1, sizeof head, 2, head, body1, nullptr};
    Executable exe2{1, sizeof head, 2, head, body2, nullptr};
    std::string log;
    EXPECT_TRUE(EquivLogged(&exe1, &exe2, &log));
    EXPECT_EQ(log, "");
    // The same kind of change in a slot that POP does use must be noticed, which shows that the
    // equality above did not come from skipping the instruction.
    body2[1].operands[0] = 2;
    EXPECT_FALSE(EquivLogged(&exe1, &exe2, &log));
    EXPECT_EQ(log, std::string(kPrefix) +
                       "POP Instructions (at index 1) have different integer operands (at index "
                       "0) (1 != 2)\n");
}

TEST(EquivPlacement, AttachedSourcesPlayNoPart)
{
    ExePtr exe1 = BuildExe({{PUSHINT, {IntOp(1)}, 0, 1}});
    // The span 8:1 fits the source attached below: in "PUSHINT 1;" offset 8 is the digit.
    ExePtr exe2 = BuildExe({{PUSHINT, {IntOp(1)}, 8, 1}});
    ASSERT_TRUE(exe1 && exe2);
    Error error;
    Error_Init(&error);
    Source *src = Source_FromString("bytecode", "PUSHINT 1;", -1, &error);
    ASSERT_NE(src, nullptr);
    Executable_SetSource(exe2.get(), src);
    // The test gives up its own handle before the comparison and does not touch src again.
    Source_Free(src);
    std::string log;
    EXPECT_TRUE(EquivLogged(exe1.get(), exe2.get(), &log));
    EXPECT_EQ(log, "");
    Error_Free(&error);
}

}  // namespace
