// Trees as deep as the parser lets through compile without exhausting the
// stack: one generated program per kind of nesting, at the deepest nesting
// that parses.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "codegen.h"

namespace {

std::string Repeat(const std::string &text, int n)
{
    std::string out;
    for (int i = 0; i < n; i++) out += text;
    return out;
}

struct Nesting {
    const char *name;
    std::string (*program)(int n);  // n levels of the construct
    int (*instructions)(int n);     // instructions the program compiles to
};

std::ostream &operator<<(std::ostream &os, const Nesting &c)
{
    return os << c.name;
}

const Nesting kNestings[] = {
    {"negations", [](int n) { return Repeat("-", n) + "x;"; }, [](int n) { return n + 3; }},
    {"lists", [](int n) { return Repeat("[", n) + Repeat("]", n) + ";"; },
     [](int n) { return 3 * n; }},
    {"assignments", [](int n) { return Repeat("a = ", n) + "1;"; }, [](int n) { return n + 3; }},
    {"calls", [](int n) { return Repeat("f(", n) + "x" + Repeat(")", n) + ";"; },
     [](int n) { return 2 * n + 3; }},
    {"selections", [](int n) { return "a" + Repeat(".b", n) + ";"; },
     [](int n) { return 2 * n + 3; }},
    {"left operands", [](int n) { return "a" + Repeat(" + a", n) + ";"; },
     [](int n) { return 2 * n + 3; }},
    {"ifs", [](int n) { return Repeat("if a: ", n) + "x;"; }, [](int n) { return 2 * n + 3; }},
    {"whiles", [](int n) { return Repeat("while a: ", n) + "break;"; },
     [](int n) { return 3 * n + 2; }},
    {"do-whiles", [](int n) { return Repeat("do ", n) + "x;" + Repeat(" while a;", n); },
     [](int n) { return 2 * n + 3; }},
    {"blocks", [](int n) { return Repeat("{", n) + "x;" + Repeat("}", n); }, [](int) { return 3; }},
    {"functions", [](int n) { return Repeat("fun f() ", n) + "x;"; },
     [](int n) { return 5 * n + 3; }},
};

bool Parses(const std::string &text)
{
    Error error;
    Error_Init(&error);
    Source *src = Source_FromString("<input>", text.data(), static_cast<int>(text.size()), &error);
    BPAlloc *alloc = BPAlloc_Init(-1);
    bool ok = src != nullptr && alloc != nullptr && parse(src, alloc, &error) != nullptr;
    Error_Free(&error);
    if (alloc) BPAlloc_Free(alloc);
    if (src) Source_Free(src);
    return ok;
}

// The deepest nesting of c that parses, found by bisection between one level
// and a nesting deeper than the parser's limit.
int DeepestParsing(const Nesting &c)
{
    int lo = 1, hi = MAX_TREE_DEPTH + 1;  // lo parses, hi does not
    EXPECT_TRUE(Parses(c.program(lo)));
    EXPECT_FALSE(Parses(c.program(hi))) << "the parser let a tree deeper than its limit through";
    while (hi - lo > 1) {
        int mid = lo + (hi - lo) / 2;
        (Parses(c.program(mid)) ? lo : hi) = mid;
    }
    return lo;
}

class DeepProgram : public testing::TestWithParam<Nesting> {};

TEST_P(DeepProgram, CompilesAtTheParsersDepthLimit)
{
    const Nesting &c = GetParam();
    int n = DeepestParsing(c);
    // Each level of these programs adds one record to the tree's height; the
    // root block, the statement and the innermost leaf take the few others.
    EXPECT_GE(n, MAX_TREE_DEPTH - 10);
    RecordProperty("nesting", n);
    Compiled out = CompileText(c.program(n));
    ASSERT_TRUE(out.parsed) << out.parse_error;
    ASSERT_NE(out.exe, nullptr) << out.message;
    EXPECT_EQ(out.exe->bodyl, c.instructions(n)) << "nesting " << n;
    int opcode = 0;
    Operand op[MAX_OPS];
    int opc = MAX_OPS;
    ASSERT_TRUE(Executable_Fetch(out.exe.get(), out.exe->bodyl - 1, &opcode, op, &opc));
    EXPECT_EQ(opcode, RETURN);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeepProgram, testing::ValuesIn(kNestings));

}  // namespace
