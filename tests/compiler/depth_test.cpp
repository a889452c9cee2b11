#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "ast_render.h"
#include "velk/compiler/parse.h"

using namespace velk;

namespace {

const std::string kTooDeep = "Source nesting is too deep (the limit is 1000 levels)";

std::string Repeat(const std::string &piece, int n)
{
    std::string out;
    out.reserve(piece.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; i++) out += piece;
    return out;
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

// The caret stands on the first token of the construct that is one level too
// deep, whichever the construct is: a leaf at the limit or the keyword,
// operator or bracket that would open one more level, so the place is the
// same however far the nesting goes past the limit.
TEST_P(TreeDepth, TheCaretStandsWhereTheLimitIsPassed)
{
    const DepthCase &c = GetParam();
    ParsedText first(c.text(c.n_at_limit + 1));
    ASSERT_EQ(first.Message(), kTooDeep);
    for (int more : {2, 3, 50}) {
        ParsedText beyond(c.text(c.n_at_limit + more));
        ASSERT_EQ(beyond.Message(), kTooDeep);
        EXPECT_EQ(beyond.error.pos_offset, first.error.pos_offset) << more << " levels past";
        EXPECT_GT(beyond.error.pos_length, 0) << more << " levels past";
    }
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
// Heights: root block 1, each statement or operator record 1, leaves 1.
// Every row is real nesting: each step of n puts the innermost name one
// level further down.
INSTANTIATE_TEST_SUITE_P(
    Expressions, TreeDepth,
    testing::Values(
        // x = x = ... = x: a right-deep chain built by recursion.
        DepthCase{"Assignments", [](int n) { return "x" + Repeat("=x", n - 1) + ";"; }, kLimit - 1,
                  kMillion},
        DepthCase{"Negations", [](int n) { return Repeat("- ", n) + "x;"; }, kLimit - 2, kMillion},
        DepthCase{"Nots", [](int n) { return Repeat("not ", n) + "x;"; }, kLimit - 2, kMillion},
        DepthCase{"Lists", [](int n) { return "x = " + Repeat("[", n) + Repeat("]", n) + ";"; },
                  kLimit - 2, kMillion},
        DepthCase{"Maps",
                  [](int n) { return "x = " + Repeat("{a: ", n) + "1" + Repeat("}", n) + ";"; },
                  kLimit - 3, 200000},
        DepthCase{"NestedArguments",
                  [](int n) { return Repeat("f(", n) + "x" + Repeat(")", n) + ";"; }, kLimit - 2,
                  200000},
        DepthCase{"EmptyMapInLists",
                  [](int n) { return "x = " + Repeat("[", n) + "{}" + Repeat("]", n) + ";"; },
                  kLimit - 3, kMillion},
        DepthCase{"IndexInIndex",
                  [](int n) { return Repeat("a[", n) + "0" + Repeat("]", n) + ";"; }, kLimit - 2,
                  200000}));

INSTANTIATE_TEST_SUITE_P(
    Statements, TreeDepth,
    testing::Values(
        DepthCase{"Ifs", [](int n) { return Repeat("if x: ", n) + "y;"; }, kLimit - 2, 100000},
        DepthCase{"Whiles", [](int n) { return Repeat("while x: ", n) + "y;"; }, kLimit - 2,
                  100000},
        DepthCase{"DoWhiles",
                  [](int n) { return Repeat("do ", n) + "y;" + Repeat(" while x;", n); },
                  kLimit - 2, 100000},
        DepthCase{"BreakInWhiles", [](int n) { return Repeat("while x: ", n) + "break;"; },
                  kLimit - 2, 100000},
        DepthCase{"Functions", [](int n) { return Repeat("fun f() ", n) + "y;"; }, kLimit - 2,
                  100000},
        DepthCase{"Blocks", [](int n) { return Repeat("{", n) + Repeat("}", n); }, kLimit - 1,
                  kMillion}));

// The deepest k at which text(k) parses, for k from 0 up to the limit.
int DeepestParsing(const std::function<std::string(int)> &text)
{
    int lo = 0, hi = kLimit;  // lo parses, hi does not
    EXPECT_NE(ParsedText(text(lo)).ast, nullptr) << text(lo).substr(0, 80);
    EXPECT_EQ(ParsedText(text(hi)).Message(), kTooDeep);
    while (hi - lo > 1) {
        int mid = lo + (hi - lo) / 2;
        (ParsedText(text(mid)).ast != nullptr ? lo : hi) = mid;
    }
    return lo;
}

// A left-to-right chain with n links, and the nesting of k levels it is put in.
struct ChainCase {
    const char *name;
    std::string (*chain)(int n);
    std::string (*nest)(int k, const std::string &inner);
};

void PrintTo(const ChainCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string InLists(int k, const std::string &inner)
{
    return "x = " + Repeat("[", k) + inner + Repeat("]", k) + ";";
}

std::string InBlocks(int k, const std::string &inner)
{
    return Repeat("{", k) + inner + Repeat("}", k);
}

class ChainLinks : public testing::TestWithParam<ChainCase> {};

// The links of a chain are not levels: a chain of 10^5 links fits exactly
// as deep into other nesting as a chain of two links.
TEST_P(ChainLinks, AreNotLevels)
{
    const ChainCase &c = GetParam();
    int k = DeepestParsing([&](int depth) { return c.nest(depth, c.chain(2)); });
    EXPECT_GT(k, kLimit / 2 - 10);
    const int links = 100000;
    ParsedText at_limit(c.nest(k, c.chain(links)));
    EXPECT_NE(at_limit.ast, nullptr) << at_limit.Message();
    ParsedText beyond(c.nest(k + 1, c.chain(links)));
    EXPECT_EQ(beyond.Message(), kTooDeep);
    EXPECT_FALSE(beyond.error.internal);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ChainLinks,
    testing::Values(
        ChainCase{"Sum", [](int n) { return "a" + Repeat(" + a", n); }, InLists},
        ChainCase{"MixedOperators", [](int n) { return "a" + Repeat(" - a * a < a or a", n); },
                  InLists},
        ChainCase{"Tuple", [](int n) { return "(a" + Repeat(", a", n) + ")"; }, InLists},
        ChainCase{"Calls", [](int n) { return "f" + Repeat("()", n); }, InLists},
        ChainCase{"Dots", [](int n) { return "a" + Repeat(".b", n); }, InLists},
        ChainCase{"Indexes", [](int n) { return "a" + Repeat("[0]", n); }, InLists},
        ChainCase{"MethodCalls", [](int n) { return "a" + Repeat(".m(x)[0]", n); }, InLists},
        ChainCase{"ElseIfs",
                  [](int n) { return "if a: x; " + Repeat("else if a: x; ", n) + "else y;"; },
                  InBlocks},
        ChainCase{"ElseIfsInsideElseIfs",
                  [](int n) { return "if a: x; " + Repeat("else if a: x; ", n); },
                  [](int k, const std::string &inner) {
                      return Repeat("if a: x; else if a: {", k) + inner + Repeat("}", k);
                  }}),
    [](const testing::TestParamInfo<ChainCase> &info) { return std::string(info.param.name); });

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
