#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "ast_render.h"
#include "compiler/parse.h"

namespace {

const std::string kTooDeep = "Source nesting is too deep (the limit is 1000 levels)";

std::string Repeat(const std::string &piece, int n)
{
    std::string out;
    out.reserve(piece.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; i++) out += piece;
    return out;
}

// The statement `deep + x + x ...` with n additions.
std::string SumOver(const std::string &deep, int n)
{
    return deep + Repeat("+x", n) + ";";
}

// A family of texts whose tree grows one level with each step of n, and the
// n at which the tree is exactly MAX_TREE_DEPTH records high (the root block
// and statement records counted).
struct DepthCase {
    const char *name;
    std::function<std::string(int)> text;
    int n_at_limit;
    int n_huge;
};

void PrintTo(const DepthCase &c, std::ostream *os)
{
    *os << c.name;
}

class TreeDepth : public testing::TestWithParam<DepthCase> {};

TEST_P(TreeDepth, ATreeAtTheLimitParses)
{
    const DepthCase &c = GetParam();
    ParsedText p(c.text(c.n_at_limit));
    ASSERT_NE(p.ast, nullptr) << p.Message();
    EXPECT_EQ(AstHeight(p.ast->root), MAX_TREE_DEPTH);
}

TEST_P(TreeDepth, OneLevelMoreIsRefused)
{
    const DepthCase &c = GetParam();
    ParsedText p(c.text(c.n_at_limit + 1));
    EXPECT_EQ(p.ast, nullptr);
    EXPECT_EQ(p.Message(), kTooDeep);
    EXPECT_FALSE(p.error.internal);
}

// Far beyond the limit the parse still ends with the same error, quickly,
// and without exhausting the stack.
TEST_P(TreeDepth, AHugeNestingIsRefusedQuickly)
{
    const DepthCase &c = GetParam();
    std::string text = c.text(c.n_huge);
    auto start = std::chrono::steady_clock::now();
    ParsedText p(text);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(p.Message(), kTooDeep);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 10);
}

constexpr int kLimit = MAX_TREE_DEPTH;
constexpr int kMillion = 1000000;

// Heights: root block 1, each statement or operator record 1, leaves 1.
INSTANTIATE_TEST_SUITE_P(
    Expressions, TreeDepth,
    testing::Values(
        // x + x + ... + x: a left-deep chain built by the precedence loop.
        DepthCase{"Sum", [](int n) { return "x" + Repeat("+x", n - 1) + ";"; }, kLimit - 1,
                  kMillion},
        // x = x = ... = x: a right-deep chain built by recursion.
        DepthCase{"Assignments", [](int n) { return "x" + Repeat("=x", n - 1) + ";"; }, kLimit - 1,
                  kMillion},
        DepthCase{"Tuple", [](int n) { return "x" + Repeat(",x", n - 1) + ";"; }, kLimit - 1,
                  kMillion},
        DepthCase{"Negations", [](int n) { return Repeat("- ", n) + "x;"; }, kLimit - 2, kMillion},
        DepthCase{"Nots", [](int n) { return Repeat("not ", n) + "x;"; }, kLimit - 2, kMillion},
        DepthCase{"Calls", [](int n) { return "f" + Repeat("()", n) + ";"; }, kLimit - 2, kMillion},
        DepthCase{"Dots", [](int n) { return "a" + Repeat(".b", n) + ";"; }, kLimit - 2, kMillion},
        DepthCase{"Indexes", [](int n) { return "a" + Repeat("[0]", n) + ";"; }, kLimit - 2,
                  kMillion},
        DepthCase{"Lists", [](int n) { return "x = " + Repeat("[", n) + Repeat("]", n) + ";"; },
                  kLimit - 2, kMillion},
        DepthCase{"Maps",
                  [](int n) { return "x = " + Repeat("{a: ", n) + "1" + Repeat("}", n) + ";"; },
                  kLimit - 3, 200000},
        DepthCase{"NestedArguments",
                  [](int n) { return Repeat("f(", n) + "x" + Repeat(")", n) + ";"; }, kLimit - 2,
                  200000},
        DepthCase{"IndexInIndex",
                  [](int n) { return Repeat("a[", n) + "0" + Repeat("]", n) + ";"; }, kLimit - 2,
                  200000},
        // A left-deep sum on top of a deep operand: the chain adds its
        // height to a subtree whose own nesting was well inside the limit.
        DepthCase{"SumOverDeepList",
                  [](int n) { return SumOver(Repeat("[", 500) + Repeat("]", 500), n); },
                  kLimit - 501, kMillion},
        DepthCase{
            "SumOverDeepIndex",
            [](int n) { return SumOver("a[" + Repeat("[", 499) + Repeat("]", 499) + "]", n); },
            kLimit - 501, kMillion},
        DepthCase{"SumOverDeepCall",
                  [](int n) { return SumOver(Repeat("f(", 499) + "x" + Repeat(")", 499), n); },
                  kLimit - 501, kMillion},
        DepthCase{"SumOverDeepMap",
                  [](int n) {
                      return SumOver("(" + Repeat("{a: ", 499) + "1" + Repeat("}", 499) + ")", n);
                  },
                  kLimit - 501, kMillion},
        DepthCase{"SumOverDeepRightOperand",
                  [](int n) { return SumOver("x+" + Repeat("[", 499) + Repeat("]", 499), n); },
                  kLimit - 501, kMillion},
        DepthCase{"SumOverNegations", [](int n) { return SumOver(Repeat("-", 499) + "x", n); },
                  kLimit - 501, kMillion}));

INSTANTIATE_TEST_SUITE_P(
    Statements, TreeDepth,
    testing::Values(
        DepthCase{"Ifs", [](int n) { return Repeat("if x: ", n) + "y;"; }, kLimit - 2, 100000},
        DepthCase{"IfElseChain", [](int n) { return Repeat("if x: y; else ", n) + "z;"; },
                  kLimit - 2, 100000},
        DepthCase{"Whiles", [](int n) { return Repeat("while x: ", n) + "y;"; }, kLimit - 2,
                  100000},
        DepthCase{"DoWhiles",
                  [](int n) { return Repeat("do ", n) + "y;" + Repeat(" while x;", n); },
                  kLimit - 2, 100000},
        DepthCase{"Functions", [](int n) { return Repeat("fun f() ", n) + "y;"; }, kLimit - 2,
                  100000},
        DepthCase{"Blocks", [](int n) { return Repeat("{", n) + Repeat("}", n); }, kLimit - 1,
                  kMillion},
        DepthCase{
            "BlocksAroundASum",
            [](int n) { return Repeat("{", n) + "x" + Repeat("+x", 499) + ";" + Repeat("}", n); },
            kLimit - 501, 100000}));

// Parentheses make no record, but each costs a recursion, so each counts as
// a level: x inside 998 pairs sits 1000 levels down.
TEST(TreeDepthParentheses, EachPairCountsAsALevel)
{
    auto text = [](int n) { return Repeat("(", n) + "x" + Repeat(")", n) + ";"; };
    ParsedText at_limit(text(kLimit - 2));
    ASSERT_NE(at_limit.ast, nullptr) << at_limit.Message();
    EXPECT_EQ(at_limit.Tree(), "(block x)");

    ParsedText beyond(text(kLimit - 1));
    EXPECT_EQ(beyond.Message(), kTooDeep);

    ParsedText huge(text(kMillion));
    EXPECT_EQ(huge.Message(), kTooDeep);
    ParsedText unclosed(Repeat("(", kMillion));
    EXPECT_EQ(unclosed.Message(), kTooDeep);
}

// Wide trees are not deep: long statement lists, argument lists and list
// literals parse whatever their length.
TEST(TreeDepthWidth, LongListsAreNotNesting)
{
    ParsedText stmts(Repeat("x = 1;", 100000));
    ASSERT_NE(stmts.ast, nullptr) << stmts.Message();
    EXPECT_EQ(AstHeight(stmts.ast->root), 3);

    ParsedText args("f(" + Repeat("x, ", 100000) + "x);");
    ASSERT_NE(args.ast, nullptr) << args.Message();
    auto *call =
        reinterpret_cast<CallExprNode *>(reinterpret_cast<CompoundNode *>(args.ast->root)->head);
    EXPECT_EQ(call->argc, 100001);

    ParsedText items("[" + Repeat("1, ", 100000) + "1];");
    ASSERT_NE(items.ast, nullptr) << items.Message();
    EXPECT_EQ(AstHeight(items.ast->root), 3);
}

}  // namespace
