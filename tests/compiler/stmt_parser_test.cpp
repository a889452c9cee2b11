/*
 * Checks how statements are parsed by comparing the rendered tree of a whole text, root block
 * included, with an expected string. StatementTree looks at the shape alone and StatementSpans
 * also at the offset and length of the records. Both take TreeCase parameters and build a
 * ParsedText from the source; the expected trees use the same notation as the expression tests,
 * with forms such as block, if, while, do and fun added.
 */
#include <gtest/gtest.h>

#include <string>

#include "ast_render.h"

using namespace velk;

namespace {

// Lives in the unnamed namespace, which keeps it apart from the struct of the same name in
// expr_parser_test.cpp when both are linked into one program.
struct TreeCase {
    const char *source;
    const char *tree;
};

// Makes GoogleTest name a failing case by its source text.
void PrintTo(const TreeCase &c, std::ostream *os)
{
    *os << c.source;
}

// The whole tree, root block included.
class StatementTree : public testing::TestWithParam<TreeCase> {};

TEST_P(StatementTree, Parses)
{
    ParsedText p(GetParam().source);
    // Tree keeps the enclosing block, where Statements in the expression tests leaves it out; the
    // empty text can thus be checked as (block).
    EXPECT_EQ(p.Tree(), GetParam().tree);
}

// An else belongs to the nearest if: "if a: if b: x; else y;" gives the inner if both branches and
// the outer one none. "else if" is no form of its own, just an if in the else place. Parameters
// are listed last to first, like call arguments, so f(a, b, c) has (args c b a).
INSTANTIATE_TEST_SUITE_P(
    Forms, StatementTree,
    testing::Values(TreeCase{"", "(block)"}, TreeCase{"  # only a comment\n\t", "(block)"},
                    TreeCase{"x = 1; f(x);", "(block (ass x 1) (call f x))"},
                    TreeCase{"{}", "(block (block))"},
                    TreeCase{"{ a; { b; } c; }", "(block (block a (block b) c))"},
                    TreeCase{"if a: x;", "(block (if a x))"},
                    TreeCase{"if a: x; else y;", "(block (if a x y))"},
                    TreeCase{"if a: if b: x; else y;", "(block (if a (if b x y)))"},
                    TreeCase{"if a: {x; y;} else {z;}", "(block (if a (block x y) (block z)))"},
                    TreeCase{"if a: x; else if b: y; else z;", "(block (if a x (if b y z)))"},
                    TreeCase{"if a, b: x;", "(block (if (pair a b) x))"},
                    TreeCase{"while a: x;", "(block (while a x))"},
                    TreeCase{"while a: while b: break;", "(block (while a (while b (break))))"},
                    TreeCase{"do x; while a;", "(block (do x a))"},
                    TreeCase{"do {x;} while a, b;", "(block (do (block x) (pair a b)))"},
                    TreeCase{"fun f() x;", "(block (fun f (args) x))"},
                    TreeCase{"fun f(a) {}", "(block (fun f (args a) (block)))"},
                    TreeCase{"fun f(a, b, c) return a;", "(block (fun f (args c b a) (return a)))"},
                    TreeCase{"return a, b;", "(block (return (pair a b)))"},
                    TreeCase{"break;", "(block (break))"},
                    TreeCase{"fun g(x) { if x: return 1; return x * g(x - 1); }",
                             "(block (fun g (args x) (block (if x (return 1)) (return (mul x (call "
                             "g (sub x 1)))))))"}));

// Every token that may start an expression statement.
INSTANTIATE_TEST_SUITE_P(
    ExpressionStarters, StatementTree,
    testing::Values(TreeCase{"(a); +b; -c; [d];", "(block a (pos b) (neg c) (list d))"},
                    TreeCase{"1; 2.5; 's'; e;", "(block 1 2.5 \"s\" e)"},
                    TreeCase{"not f; none; true; false;", "(block (not f) none true false)"}));

class StatementSpans : public testing::TestWithParam<TreeCase> {};

// For plain statements the closing semicolon is not covered: in "x; y;" the block is 0:4, up to
// the end of y. In "if x: y; zz;" the if is 0:11, because it runs to the end of zz, the token
// after it. These numbers pin down the present behaviour, so a change to how spans are joined
// shows up here first.
TEST_P(StatementSpans, CoverTheirTokens)
{
    ParsedText p(GetParam().source);
    EXPECT_EQ(p.Tree(AstSpans::Show), GetParam().tree);
}

// if, while and do-while spans reach the end of the token after the
// statement (the end token at the end of the text); blocks span their
// statements only.
INSTANTIATE_TEST_SUITE_P(
    Records, StatementSpans,
    testing::Values(
        TreeCase{"", "(block@0:0)"}, TreeCase{"x; y;", "(block@0:4 x@0:1 y@3:1)"},
        TreeCase{"{}", "(block@0:0 (block@0:0))"},
        TreeCase{" { a; b; } ", "(block@3:4 (block@3:4 a@3:1 b@6:1))"},
        TreeCase{"if x: y;", "(block@0:8 (if@0:8 x@3:1 y@6:1))"},
        TreeCase{"if x: y; zz;", "(block@0:11 (if@0:11 x@3:1 y@6:1) zz@9:2)"},
        TreeCase{"if x: y; else z; w;", "(block@0:18 (if@0:18 x@3:1 y@6:1 z@14:1) w@17:1)"},
        TreeCase{"while c: x; yy;", "(block@0:14 (while@0:14 c@6:1 x@9:1) yy@12:2)"},
        TreeCase{"do x; while y; zz;", "(block@0:17 (do@0:17 x@3:1 y@12:1) zz@15:2)"},
        TreeCase{"do x; while y;  ", "(block@0:16 (do@0:16 x@3:1 y@12:1))"},
        TreeCase{"return a, b;", "(block@0:11 (return@0:11 (pair@7:4 a@7:1 b@10:1)))"},
        TreeCase{"break; x;", "(block@0:8 (break@0:5) x@7:1)"},
        TreeCase{"fun f(a, b) return a;",
                 "(block@0:20 (fun f@0:20 (args b@9:1 a@6:1) (return@12:8 a@19:1)))"},
        TreeCase{"fun f() {}", "(block@0:0 (fun f@0:0 (args) (block@0:0)))"},
        // An empty block spans 0:0 wherever it is, so a record that reaches
        // the end of one ends at offset 0.
        TreeCase{"x; fun f() {}", "(block@0:0 x@0:1 (fun f@3:-3 (args) (block@0:0)))"}));

}  // namespace
