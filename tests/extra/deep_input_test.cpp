// Deep and long inputs through the runner's build stage and the whole
// pipeline: no shape of source text may exhaust the call stack. Every
// nesting shape builds at a moderate depth and is refused with the parser's
// depth message far beyond the limit; flat texts of a megabyte pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hardening.h"
#include "runner_harness.h"
#include "test/runner.h"
#include "utils/source.h"

namespace {

using velk_test::ErrorLine;

// A nesting shape: the source text of depth d.
struct Shape {
    const char *name;
    std::string (*make)(int depth);
};

std::string Repeat(const std::string &text, int times)
{
    std::string out;
    out.reserve(text.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; i++) out += text;
    return out;
}

const Shape kShapes[] = {
    {"parentheses", [](int d) { return Repeat("(", d) + "x" + Repeat(")", d) + ";"; }},
    {"negations", [](int d) { return Repeat("-", d) + "x;"; }},
    {"nots", [](int d) { return Repeat("not ", d) + "x;"; }},
    {"assignments", [](int d) { return "x" + Repeat(" = x", d) + ";"; }},
    {"sums", [](int d) { return "x" + Repeat(" + x", d) + ";"; }},
    {"comparisons", [](int d) { return "x" + Repeat(" < x", d) + ";"; }},
    {"lists", [](int d) { return Repeat("[", d) + Repeat("]", d) + ";"; }},
    {"maps", [](int d) { return "(" + Repeat("{a: ", d) + "1" + Repeat("}", d) + ");"; }},
    {"calls", [](int d) { return "f" + Repeat("()", d) + ";"; }},
    {"call_arguments", [](int d) { return Repeat("f(", d) + "x" + Repeat(")", d) + ";"; }},
    {"dot_selections", [](int d) { return "a" + Repeat(".b", d) + ";"; }},
    {"index_selections", [](int d) { return "a" + Repeat("[0]", d) + ";"; }},
    {"blocks", [](int d) { return Repeat("{", d) + "x;" + Repeat("}", d); }},
    {"ifs", [](int d) { return Repeat("if a: ", d) + "x;"; }},
    {"else_ifs", [](int d) { return Repeat("if a: x; else ", d) + "y;"; }},
    {"whiles", [](int d) { return Repeat("while a: ", d) + "x;"; }},
    {"do_whiles", [](int d) { return Repeat("do ", d) + "x;" + Repeat(" while a;", d); }},
    {"functions", [](int d) { return Repeat("fun f() ", d) + "x;"; }},
    {"returns_of_calls", [](int d) { return "return " + Repeat("f(", d) + Repeat(")", d) + ";"; }},
};

// Builds text as the runner's first stage does; the standard error of the
// stage goes to *err. True when an executable came out.
bool Build(const std::string &text, std::string *err)
{
    Error error;
    Error_Init(&error);
    Source *src = Source_FromString("<input>", text.data(), static_cast<int>(text.size()), &error);
    Error_Free(&error);
    if (src == nullptr) return false;
    std::string out;
    velk_test::OutputCapture capture;
    Executable *exe = build(src);
    capture.Take(&out, err);
    bool built = exe != nullptr;
    if (exe != nullptr) Executable_Free(exe);
    Source_Free(src);
    return built;
}

void PrintTo(const Shape &shape, std::ostream *os)
{
    *os << shape.name;
}

class DeepShape : public testing::TestWithParam<Shape> {};

// Far below the limit of 1000 levels, whatever a level of the shape counts.
constexpr int kModerateDepth = 100;
// Far beyond it: a recursion this deep without a limit would exhaust the stack.
constexpr int kHugeDepth = 200000;

TEST_P(DeepShape, BuildsWhenModerateAndIsRefusedWhenHuge)
{
    std::string err;
    EXPECT_TRUE(Build(GetParam().make(kModerateDepth), &err)) << err;
    EXPECT_EQ(err, "");

    EXPECT_FALSE(Build(GetParam().make(kHugeDepth), &err));
    EXPECT_EQ(err, ErrorLine("Parsing Error",
                             "Source nesting is too deep (the limit is 1000 "
                             "levels)."));
}

INSTANTIATE_TEST_SUITE_P(Shapes, DeepShape, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape> &info) {
                             return std::string(info.param.name);
                         });

// Tuples are flattened into a buffer of 32 leaves: more are refused by the
// code generator, and a tuple deeper than the tree limit by the parser.
TEST(DeepTuple, TargetsBeyondTheBufferAreRefusedCleanly)
{
    auto targets = [](int n) { return "a" + Repeat(", a", n - 1) + " = f();"; };
    auto values = [](int n) { return "return 1" + Repeat(", 1", n - 1) + ";"; };
    const std::string too_many = ErrorLine("Compilation Error", "Static buffer is too small.");
    const std::string too_deep =
        ErrorLine("Parsing Error", "Source nesting is too deep (the limit is 1000 levels).");
    struct Case {
        std::string text;
        bool builds;
        std::string err;
    };
    const Case cases[] = {
        {targets(32), true, ""},
        {targets(33), false, too_many},
        {targets(kHugeDepth), false, too_deep},
        {values(32), true, ""},
        {values(33), false, too_many},
        {values(kHugeDepth), false, too_deep},
    };
    for (const Case &c : cases) {
        std::string err;
        EXPECT_EQ(Build(c.text, &err), c.builds) << c.text.substr(0, 40);
        EXPECT_EQ(err, c.err) << c.text.substr(0, 40);
    }
}

// Runs the test-case text through the whole pipeline; its standard error goes to *err.
int RunCase(const std::string &file, std::string *err)
{
    Error error;
    Error_Init(&error);
    Source *src = Source_FromString("<case>", file.data(), static_cast<int>(file.size()), &error);
    Error_Free(&error);
    if (src == nullptr) {
        ADD_FAILURE() << "no memory for the test case";
        return -1;
    }
    std::string out;
    velk_test::OutputCapture capture;
    int result = runTestSource(src);
    capture.Take(&out, err);
    Source_Free(src);
    return result;
}

// A megabyte of flat statements, with its bytecode, passes the whole pipeline.
TEST(LongInput, MegabyteOfStatementsPasses)
{
    const int statements = 100000;
    std::string file = "#source\n" + Repeat("x = 'abc';\n", statements) + "#bytecode\n" +
                       Repeat("PUSHSTR \"abc\"; ASS \"x\"; POP 1;\n", statements) + "RETURN 0\n";
    std::string err;
    int result = RunCase(file, &err);
    EXPECT_EQ(result, TEST_PASSED);
    EXPECT_EQ(err, "");
}

// A megabyte of '#' characters that almost begin a directive: the splitter
// reads it in one pass and refuses it with the message for its first byte.
TEST(LongInput, MegabyteOfNearDirectivesIsRefusedAtOffsetZero)
{
    std::string file = Repeat("#sourc#bytecod#sources#", 50000);
    std::string err;
    int result = RunCase(file, &err);
    EXPECT_EQ(result, TEST_ABORTED);
    EXPECT_EQ(err, "\033[0;31mError\033[0m :: Expected a directive at offset 0\n");
}

}  // namespace
