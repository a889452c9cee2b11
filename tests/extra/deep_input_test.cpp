// Deep and long inputs through the runner's build stage and the whole
// pipeline: no shape of source text may exhaust the call stack. Every
// nesting shape builds at a moderate depth and is refused with the parser's
// depth message far beyond the limit; chains and flat texts of any length
// build; the deepest accepted input of every shape gives velk-test a result,
// never a signal, on stacks down to 64 KB.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen.h"
#include "hardening.h"
#include "runner_harness.h"
#include "test/runner.h"
#include "velk/utils/source.h"

using namespace velk;

namespace {

using velk_test::ErrorLine;

// A nesting shape: the source text of depth d. A chain's links are no
// nesting: a chain shape builds at any length.
struct Shape {
    const char *name;
    std::string (*make)(int depth);
    bool chain = false;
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
    {"sums", [](int d) { return "x" + Repeat(" + x", d) + ";"; }, true},
    {"comparisons", [](int d) { return "x" + Repeat(" < x", d) + ";"; }, true},
    {"lists", [](int d) { return Repeat("[", d) + Repeat("]", d) + ";"; }},
    {"maps", [](int d) { return "(" + Repeat("{a: ", d) + "1" + Repeat("}", d) + ");"; }},
    {"calls", [](int d) { return "f" + Repeat("()", d) + ";"; }, true},
    {"call_arguments", [](int d) { return Repeat("f(", d) + "x" + Repeat(")", d) + ";"; }},
    {"dot_selections", [](int d) { return "a" + Repeat(".b", d) + ";"; }, true},
    {"index_selections", [](int d) { return "a" + Repeat("[0]", d) + ";"; }, true},
    {"blocks", [](int d) { return Repeat("{", d) + "x;" + Repeat("}", d); }},
    {"ifs", [](int d) { return Repeat("if a: ", d) + "x;"; }},
    {"else_ifs", [](int d) { return Repeat("if a: x; else ", d) + "y;"; }, true},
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

const std::string kTooDeepLine =
    ErrorLine("Parsing Error", "Source nesting is too deep (the limit is 1000 levels).");

TEST_P(DeepShape, BuildsWhenModerateAndIsRefusedWhenHuge)
{
    std::string err;
    EXPECT_TRUE(Build(GetParam().make(kModerateDepth), &err)) << err;
    EXPECT_EQ(err, "");

    bool built = Build(GetParam().make(kHugeDepth), &err);
    EXPECT_EQ(built, GetParam().chain);
    EXPECT_EQ(err, GetParam().chain ? "" : kTooDeepLine);
}

INSTANTIATE_TEST_SUITE_P(Shapes, DeepShape, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape> &info) {
                             return std::string(info.param.name);
                         });

// Tuples are flattened into a buffer of 32 leaves: more are refused by the
// code generator, however many more.
TEST(DeepTuple, TargetsBeyondTheBufferAreRefusedCleanly)
{
    auto targets = [](int n) { return "a" + Repeat(", a", n - 1) + " = f();"; };
    auto values = [](int n) { return "return 1" + Repeat(", 1", n - 1) + ";"; };
    const std::string too_many = ErrorLine("Compilation Error", "Static buffer is too small.");
    struct Case {
        std::string text;
        bool builds;
        std::string err;
    };
    const Case cases[] = {
        {targets(32), true, ""},
        {targets(33), false, too_many},
        {targets(kHugeDepth), false, too_many},
        {values(32), true, ""},
        {values(33), false, too_many},
        {values(kHugeDepth), false, too_many},
    };
    for (const Case &c : cases) {
        std::string err;
        EXPECT_EQ(Build(c.text, &err), c.builds) << c.text.substr(0, 40);
        EXPECT_EQ(err, c.err) << c.text.substr(0, 40);
    }
}

// The deepest text of shape that builds: found by bisection for nesting,
// a chain of 10^5 links for a chain.
std::string DeepestBuilding(const Shape &shape)
{
    if (shape.chain) return shape.make(100000);
    std::string err;
    int lo = 1, hi = 1001;  // lo builds, hi does not
    while (hi - lo > 1) {
        int mid = lo + (hi - lo) / 2;
        (Build(shape.make(mid), &err) ? lo : hi) = mid;
    }
    return shape.make(lo);
}

// velk-test under `ulimit -s kb` (0: the stack it is given) on dir.
velk_test::GuardedRun RunWithStack(const std::string &dir, int kb)
{
    velk_test::GuardedOptions options;
    options.timeout_ms = 120000;
    if (kb > 0)
        options.prefix = {"/bin/sh", "-c",
                          "ulimit -s " + std::to_string(kb) + " && exec \"$0\" \"$@\""};
    return velk_test::RunVelkTestGuarded({dir}, options);
}

size_t Occurrences(const std::string &text, const std::string &piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
    return n;
}

// The deepest accepted input of every shape, as a case with the bytecode it
// compiles to: all pass on the default stack; on small stacks each one
// passes or is refused with the depth message, and velk-test ends normally.
TEST(SmallStack, DeepestInputOfEveryShapeGivesAResult)
{
    velk_test::TempDir dir;
    for (const Shape &shape : kShapes) {
        std::string text = DeepestBuilding(shape);
        Compiled out = CompileText(text);
        ASSERT_NE(out.exe, nullptr) << shape.name << ": " << out.parse_error << out.message;
        dir.Write(shape.name,
                  "#source\n" + text + "\n#bytecode\n" + ListingOf(out.exe.get()) + "\n");
    }
    const long shapes = static_cast<long>(std::size(kShapes));

    velk_test::GuardedRun full = RunWithStack(dir.path(), 0);
    ASSERT_FALSE(full.timed_out);
    EXPECT_EQ(full.result.status, 0) << full.result.err;
    for (const Shape &shape : kShapes)
        EXPECT_NE(full.result.out.find(velk_test::PassedLine(shape.name)), std::string::npos)
            << shape.name << "\n"
            << full.result.err;

    for (int kb : {64, 128, 384}) {
        velk_test::GuardedRun run = RunWithStack(dir.path(), kb);
        ASSERT_FALSE(run.timed_out) << kb << " KB";
        EXPECT_LT(run.result.status, 128) << kb << " KB: ended by a signal";
        size_t aborted = 0;
        for (const Shape &shape : kShapes) {
            bool passed =
                run.result.out.find(velk_test::PassedLine(shape.name)) != std::string::npos;
            bool refused =
                run.result.out.find(velk_test::AbortedLine(shape.name)) != std::string::npos;
            EXPECT_TRUE(passed || refused) << kb << " KB: no result for " << shape.name;
            aborted += refused ? 1 : 0;
        }
        EXPECT_EQ(Occurrences(run.result.err, "Source nesting is too deep"), aborted)
            << kb << " KB:\n"
            << run.result.err;
        EXPECT_NE(run.result.out.find(velk_test::SummaryBox(
                      shapes, shapes - static_cast<long>(aborted), 0, static_cast<long>(aborted))),
                  std::string::npos)
            << kb << " KB";
        RecordProperty("refused_at_" + std::to_string(kb) + "_kb", static_cast<int>(aborted));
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
