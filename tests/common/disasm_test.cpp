// The disassembler: the assembler's float arithmetic, the search for a float
// text, labels, and the rendering of instructions and whole programs.
#include "velk/common/disasm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "bytecode.h"
#include "velk/utils/heap.h"

using namespace velk;

namespace {

// The float the assembler itself makes of text, read back from PUSHFLT.
double AssembledFloat(const std::string &text)
{
    // The text holds a single instruction, so the operand wanted below is that of instruction 0.
    ExePtr exe = AssembledText("PUSHFLT " + text);
    // Text that does not assemble gives NaN, which SameBits never matches to a finite expected
    // value, so a failed assembly shows up as a failed comparison and not as a null dereference.
    if (exe == nullptr) return NAN;
    Operand op;
    // Executable_Fetch takes opc as the room available in op; PUSHFLT carries one operand, so one
    // slot is enough.
    int opc = 1;
    Executable_Fetch(exe.get(), 0, nullptr, &op, &opc);
    return op.as_float;
}

// Compares representations, not values: 0.0 and -0.0 count as different here, and a NaN equals
// itself when its bits agree, both the opposite of what == says. The copies through memcpy read
// the bits without breaking the aliasing rules.
bool SameBits(double a, double b)
{
    uint64_t x, y;
    memcpy(&x, &a, sizeof x);
    memcpy(&y, &b, sizeof y);
    return x == y;
}

// Turns a failed search into the literal "(none)", so that tables and loops can treat refusal as
// one more expected text.
std::string FoundText(double v)
{
    char buf[FLOAT_TEXT_MAX];
    if (!Float_FindAssemblerText(v, buf, sizeof buf)) return "(none)";
    return buf;
}

// An exhaustive answer, for values below 2^53, to whether any text makes the
// assembler produce v: after each fraction digit only values that further
// digits can still raise to v are kept (every step only adds, and each
// step's rounding is monotone), deduplicated. Independent of the searched
// candidates of the disassembler.
bool AnyTextReproduces(double v)
{
    // Below 2^53 the floor is exact, and it is the sum the digits before the point leave behind;
    // the fraction digits then start from it.
    double whole = std::floor(v);
    if (whole == v) return true;
    // The gap from v to the next double above it, used below as the unit of rounding slack.
    double ulp = std::nextafter(v, INFINITY) - v;
    // The keys are the partial sums reached so far. Different digit strings that round to the same
    // sum merge into one key, which keeps the set small.
    std::map<double, bool> states = {{whole, true}};
    double f = 1.0;
    for (int k = 1; k < FLOAT_TEXT_MAX - 40 && !states.empty(); k++) {
        // Dividing repeatedly carries the rounding error from place to place as the digit
        // arithmetic does. A weight computed afresh for each place could differ in its last bit
        // and answer for another arithmetic.
        f = f / 10.0;
        std::map<double, bool> next;
        for (const auto &state : states) {
            for (int d = 0; d <= 9; d++) {
                // The product is rounded before it is added. For "0.3" that is 3 * 0.1 =
                // 0.30000000000000004, already above the double 0.3.
                double term = d * f;
                double value = term + state.first;
                if (value == v) return true;
                // Digits after this place can add about f at most (9f/10 + 9f/100 + ...), so a
                // window of 3f plus 8 ulp loses no candidate. For v = 0.3 at the first place, 0,
                // 0.1 and 0.2 stay, while digit 3 overshoots and is dropped, since later digits
                // cannot lower a sum.
                if (value < v && value >= v - 3 * f - 8 * ulp) next[value] = true;
            }
        }
        states.swap(next);
    }
    return false;
}

}  // namespace

// ----------------------------------------------------- the assembler's floats

TEST(FloatFromAssemblerText, ComputesWhatTheAssemblerComputes)
{
    // The fixed texts cover leading zeros, fractions longer than a double can hold, and whole
    // parts beyond 2^53, where adding digits already rounds: 9007199254740993 is 2^53 + 1 and has
    // no double of its own.
    std::vector<std::string> texts = {"0.0",
                                      "0.3",
                                      "0.7",
                                      "1.7",
                                      "3.14",
                                      "00.5",
                                      "123.456",
                                      "0.000000000001",
                                      "9007199254740993.0",
                                      "1.00000000000000000000000000001",
                                      "179769313486231570000000000000000000000.5"};
    // A fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937_64 rng(11);
    for (int i = 0; i < 3000; i++) {
        std::string text = std::to_string(rng() % 100000) + ".";
        // One to 25 fraction digits, going well past the 17 or so that settle a double, so the
        // late digits test the accumulated rounding.
        for (int d = 1 + static_cast<int>(rng() % 25); d > 0; d--) text += char('0' + rng() % 10);
        texts.push_back(text);
    }
    for (const std::string &text : texts)
        EXPECT_TRUE(
            SameBits(Float_FromAssemblerText(text.data(), text.size()), AssembledFloat(text)))
            << text;
}

TEST(FloatFromAssemblerText, IsTheDigitArithmeticNotTheNearestDouble)
{
    // One division gives 0.1, and 3 * 0.1 rounds to the double just above 0.3. The compiler reads
    // the literal 0.3 as the nearest double, hence the inequality below.
    EXPECT_EQ(Float_FromAssemblerText("0.3", 3), 0.30000000000000004);
    EXPECT_EQ(Float_FromAssemblerText("0.7", 3), 0.7000000000000001);
    EXPECT_NE(Float_FromAssemblerText("0.3", 3), 0.3);
}

// ----------------------------------------------------------- the text search

struct FloatCase {
    double value;
    const char *text;  // the text found, or "(none)"
};

// GoogleTest finds this overload by argument-dependent lookup and prints it for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const FloatCase &c, std::ostream *os)
{
    *os << c.value << " -> " << c.text;
}

// The parameterised cases are registered as Values/FloatSearch; the plain tests below share the
// name but not this fixture.
class FloatSearch : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatSearch, FindsTheTextThatReproducesTheValue)
{
    const FloatCase &c = GetParam();
    std::string found = FoundText(c.value);
    // The exact text is pinned first; the reassembly after it then proves that the expected text
    // itself is right, not just what the search returns.
    EXPECT_EQ(found, c.text);
    if (found != "(none)") {
        EXPECT_TRUE(SameBits(AssembledFloat(found), c.value)) << found;
    }
}

// The pairs 0.3 and 0.30000000000000004 show the shift: the short text "0.3" belongs to the upper
// value, so the lower one needs "0.2999999999999999". Negative values, -0.0 included, are refused,
// as are infinity and NaN.
INSTANTIATE_TEST_SUITE_P(
    Values, FloatSearch,
    ::testing::Values(FloatCase{0.3, "0.2999999999999999"}, FloatCase{0.7, "0.6999999999999999"},
                      FloatCase{0.5, "0.5"}, FloatCase{1.25, "1.25"}, FloatCase{3.14, "3.14"},
                      FloatCase{0.0, "0.0"}, FloatCase{0.30000000000000004, "0.3"},
                      FloatCase{1024.75, "1024.75"}, FloatCase{1e21, "1000000000000000000000.0"},
                      // 1.7 is below every value that "1.7" and its neighbours
                      // reach: no text gives it.
                      FloatCase{1.7, "(none)"}, FloatCase{-1.5, "(none)"},
                      FloatCase{-0.0, "(none)"}, FloatCase{INFINITY, "(none)"},
                      FloatCase{NAN, "(none)"}));

TEST(FloatSearch, EveryTextFoundReproducesItsValueUnderTheAssembler)
{
    std::mt19937_64 rng(5);
    std::vector<double> values = {1e-300,
                                  2.2250738585072014e-308,
                                  123456789.12345679,
                                  1e15 + 0.5,
                                  4503599627370495.5,
                                  0.1,
                                  0.2,
                                  1e-5};
    // Shifting by 11 leaves 53 random bits, which convert to double exactly; ldexp then scales
    // them down by up to 119 binary places without changing the digits.
    for (int i = 0; i < 300; i++)
        values.push_back(std::ldexp(double(rng() >> 11), -int(rng() % 120)));
    for (int i = 0; i < 300; i++) {
        char text[64];
        snprintf(text, sizeof text, "%llu.%llu", static_cast<unsigned long long>(rng() % 100000),
                 static_cast<unsigned long long>(rng() % 10000000));
        // strtod gives the nearest double, which the digit arithmetic may miss, so some of these
        // values can be refused.
        values.push_back(strtod(text, nullptr));
    }
    int found = 0;
    for (double v : values) {
        std::string text = FoundText(v);
        if (text == "(none)") continue;
        found++;
        EXPECT_TRUE(SameBits(AssembledFloat(text), v)) << text << " for " << v;
    }
    // Refusals are skipped above, so this bound stops a search that refuses everything from
    // passing. With 8 + 300 + 300 = 608 values, more than 547 must be found.
    EXPECT_GT(found, static_cast<int>(values.size()) * 9 / 10);
}

// The search may give up only when no text exists at all, for the values a
// compiled program holds: decimal literals, as the compiler reads them.
TEST(FloatSearch, GivesUpOnlyWhereNoTextExists)
{
    std::mt19937_64 rng(9);
    int refused = 0;
    for (int i = 0; i < 1500; i++) {
        // Up to eight fraction digits and a whole part below 10000 keep the value far under the
        // 2^53 that AnyTextReproduces requires.
        int digits = 1 + static_cast<int>(rng() % 8);
        std::string literal = std::to_string(rng() % 10000) + ".";
        for (int d = 0; d < digits; d++) literal += char('0' + rng() % 10);
        double v = strtod(literal.c_str(), nullptr);
        bool found = FoundText(v) != "(none)";
        refused += found ? 0 : 1;
        // The check works both ways: a refusal where a text exists fails, and so does a text where
        // the exhaustive walk finds none.
        EXPECT_EQ(found, AnyTextReproduces(v)) << literal;
    }
    EXPECT_GT(refused, 0) << "the sample should hold some values without a text";
}

// --------------------------------------------------------- labels and texts

TEST(DisasmLabels, NumbersTargetsInInstructionOrder)
{
    // Targets in the order 3, 1, 3: instruction 1 gets L0, instruction 3 L1.
    ExePtr exe = AssembledText("JUMP 3; PUSHFUN 1, 0; JUMPIFNOTANDPOP 3; RETURN 0; JUMP 99");
    Error error;
    Error_Init(&error);
    // The array has one entry per instruction and belongs to the caller, who returns it with
    // Heap_Free.
    int *labels = Disasm_Labels(exe.get(), &error);
    ASSERT_NE(labels, nullptr);
    // An instruction that nothing targets holds -1. The operand 99 lies beyond the five
    // instructions, so it receives no label and disturbs no entry.
    EXPECT_EQ(std::vector<int>(labels, labels + 5), (std::vector<int>{-1, 0, -1, 1, -1}));
    Heap_Free(labels);
    Error_Free(&error);
}

struct ProgramCase {
    const char *name;
    std::vector<Ins> program;
    const char *listing;  // Executable_Disassemble's text, or the message it reports
};

void PrintTo(const ProgramCase &c, std::ostream *os)
{
    *os << c.name;
}

class Disassemble : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(Disassemble, WritesTheProgramOrReportsTheOperand)
{
    ExePtr exe = BuildExe(GetParam().program);
    ASSERT_NE(exe, nullptr);
    char *text = nullptr;
    size_t size = 0;
    // The stream sets text and size when it is flushed or closed, so neither may be read before
    // the fclose below.
    FILE *out = open_memstream(&text, &size);
    Error error;
    Error_Init(&error);
    bool ok = Executable_Disassemble(exe.get(), out, &error);
    fclose(out);
    // On failure only the message is compared; whatever was already written to the stream is not
    // looked at.
    EXPECT_EQ(ok ? std::string(text, size) : std::string(error.message), GetParam().listing);
    EXPECT_EQ(error.occurred, !ok);
    // open_memstream allocates with malloc, so the buffer goes back through free and not
    // Heap_Free.
    free(text);
    Error_Free(&error);
}

// A target inside the program is written as a label and one outside as its number, as with JUMP 7.
// String bytes are written raw, a newline included, so a double quote is the character that has to
// be refused.
INSTANTIATE_TEST_SUITE_P(
    Programs, Disassemble,
    ::testing::Values(
        ProgramCase{"empty", {}, ""},
        ProgramCase{"loop",
                    {{PUSHVAR, {StrOp("i")}},
                     {JUMPIFNOTANDPOP, {IntOp(3)}},
                     {JUMP, {IntOp(0)}},
                     {RETURN, {IntOp(0)}}},
                    "L0:\n    PUSHVAR \"i\";\n    JUMPIFNOTANDPOP L1;\n    JUMP L0;\nL1:\n"
                    "    RETURN 0;\n"},
        ProgramCase{"operands",
                    {{PUSHFUN, {IntOp(0), IntOp(2)}},
                     {CALL, {IntOp(2), IntOp(1)}},
                     {PUSHFLT, {FltOp(0.3)}},
                     {PUSHSTR, {StrOp("a;b, \\c\n")}}},
                    "L0:\n    PUSHFUN L0, 2;\n    CALL 2, 1;\n    PUSHFLT 0.2999999999999999;\n"
                    "    PUSHSTR \"a;b, \\c\n\";\n"},
        ProgramCase{"target_outside", {{JUMP, {IntOp(7)}}}, "    JUMP 7;\n"},
        ProgramCase{"quote",
                    {{PUSHINT, {IntOp(1)}}, {PUSHSTR, {StrOp("say \"hi\"")}}},
                    "Instruction 1 (PUSHSTR) has a string operand holding a double quote, which "
                    "the bytecode text cannot express"},
        ProgramCase{"negative",
                    {{PUSHINT, {IntOp(-5)}}},
                    "Instruction 0 (PUSHINT) has the negative integer operand -5, which the "
                    "bytecode text cannot express"},
        ProgramCase{"negative_target",
                    {{JUMP, {IntOp(-1)}}},
                    "Instruction 0 (JUMP) has the negative integer operand -1, which the bytecode "
                    "text cannot express"},
        ProgramCase{"float",
                    {{PUSHFLT, {FltOp(1.7)}}},
                    "Instruction 0 (PUSHFLT) has the float operand 1.7, which no decimal text of "
                    "the bytecode format reproduces"}),
    [](const auto &info) { return std::string(info.param.name); });
