/*
 * Checks how expressions are parsed by comparing a rendered tree with an expected string. A
 * TreeCase pairs source text with its tree; ExpressionTree compares the plain rendering, and
 * ExpressionSpans the rendering with offsets and lengths added. The ExpressionRecords tests go
 * below the rendering: they cast records to read lengths, counts and values, and push names,
 * strings and numbers up to their size limits. Each test builds a ParsedText from the text, which
 * then holds either the tree or a null ast with a message.
 */
#include <gtest/gtest.h>

#include <string>

#include "ast_render.h"

using namespace velk;

namespace {

// Source text of statements and the trees of those statements.
struct TreeCase {
    // May hold several statements, as in "none; true; false;", whose trees are then joined by
    // single spaces.
    const char *source;
    // Matched character for character, so spacing and the order of children count.
    const char *tree;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of TreeCase. Without it a failing case would be shown as raw bytes instead of its source.
void PrintTo(const TreeCase &c, std::ostream *os)
{
    *os << c.source;
}

// Holds no state; it ties the parameter type to the test body, and each suite below feeds it
// values under its own prefix.
class ExpressionTree : public testing::TestWithParam<TreeCase> {};

TEST_P(ExpressionTree, Parses)
{
    ParsedText p(GetParam().source);
    EXPECT_EQ(p.Statements(), GetParam().tree);
}

// The deeper an operator sits in the tree, the tighter it binds. x - y - z groups from the left as
// (sub (sub x y) z), while x = y = z groups from the right. Equality and ordering share one level,
// so a == b != c <= d just nests from the left. Assignment is loosest, and the parser does not
// insist on a name at its left: a or b = c gives (ass (or a b) c).
INSTANTIATE_TEST_SUITE_P(
    PrecedenceAndAssociativity, ExpressionTree,
    testing::Values(
        TreeCase{"1 + 2 * 3;", "(add 1 (mul 2 3))"}, TreeCase{"(1 + 2) * 3;", "(mul (add 1 2) 3)"},
        TreeCase{"a * b + c * d;", "(add (mul a b) (mul c d))"},
        TreeCase{"x - y - z;", "(sub (sub x y) z)"}, TreeCase{"a / b / c;", "(div (div a b) c)"},
        TreeCase{"x = y = z;", "(ass x (ass y z))"},
        TreeCase{"x = y + z * w;", "(ass x (add y (mul z w)))"},
        TreeCase{"x < y < z;", "(lss (lss x y) z)"},
        TreeCase{"a == b != c <= d >= e > f;", "(grt (geq (leq (nql (eql a b) c) d) e) f)"},
        TreeCase{"x or y and z;", "(or x (and y z))"},
        TreeCase{"a and b or c and d;", "(or (and a b) (and c d))"},
        TreeCase{"a or b = c;", "(ass (or a b) c)"},
        TreeCase{"a = b or c == d + e;", "(ass a (or b (eql c (add d e))))"},
        TreeCase{"a < b and c;", "(and (lss a b) c)"}));

// Prefix operators bind tighter than the binary ones, so "not a == b" compares (not a) with b.
// Calls and selections bind tighter still: -f(x)[0] calls, then selects, then negates.
INSTANTIATE_TEST_SUITE_P(PrefixOperators, ExpressionTree,
                         testing::Values(TreeCase{"not a == b;", "(eql (not a) b)"},
                                         TreeCase{"not a and b;", "(and (not a) b)"},
                                         TreeCase{"-a.b;", "(neg (select a \"b\"))"},
                                         TreeCase{"- -1;", "(neg (neg 1))"},
                                         TreeCase{"not not x;", "(not (not x))"},
                                         TreeCase{"not -x;", "(not (neg x))"},
                                         TreeCase{"+x * -y;", "(mul (pos x) (neg y))"},
                                         TreeCase{"-f(x)[0];", "(neg (select (call f x) 0))"},
                                         TreeCase{"a - -b;", "(sub a (neg b))"}));

// The comma binds tightest and makes tuples only where they are allowed.
INSTANTIATE_TEST_SUITE_P(
    Tuples, ExpressionTree,
    testing::Values(
        TreeCase{"a, b = x, y;", "(ass (pair a b) (pair x y))"},
        TreeCase{"a = x, y;", "(ass a (pair x y))"}, TreeCase{"a + 1, b;", "(add a (pair 1 b))"},
        TreeCase{"a * b, c;", "(mul a (pair b c))"}, TreeCase{"a, b * c;", "(mul (pair a b) c)"},
        TreeCase{"a, b, c;", "(pair (pair a b) c)"}, TreeCase{"x = (1, 2);", "(ass x (pair 1 2))"},
        TreeCase{"[a, b];", "(list a b)"}, TreeCase{"[(a, b)];", "(list (pair a b))"},
        TreeCase{"[(1, 2), 3];", "(list (pair 1 2) 3)"},
        TreeCase{"[a + 1, b];", "(list (add a 1) b)"},
        TreeCase{"[a = 1, 2];", "(list (ass a 1) 2)"}, TreeCase{"f(a, b);", "(call f b a)"},
        TreeCase{"f((a, b));", "(call f (pair a b))"},
        TreeCase{"f(a + b, c);", "(call f c (add a b))"},
        TreeCase{"f(x = 1, y);", "(call f y (ass x 1))"},
        TreeCase{"a[i, j + 1];", "(select a (list i (add j 1)))"},
        TreeCase{"m = {k: a, b: c};", "(ass m (map [\"k\" a] [\"b\" c]))"},
        TreeCase{"m = {(a, b): (c, d)};", "(ass m (map [(pair a b) (pair c d)]))"}));

// Arguments appear last to first, because the call record keeps them in reverse source order: f(1,
// 2, 3) renders as (call f 3 2 1). A single index is stored as itself, while two or more become a
// list, so a[1, 2] and a one-item list written out as a[[1]] both select by a list, but a[1] does
// not.
INSTANTIATE_TEST_SUITE_P(
    CallsAndSelections, ExpressionTree,
    testing::Values(TreeCase{"f();", "(call f)"}, TreeCase{"f(1, 2, 3);", "(call f 3 2 1)"},
                    TreeCase{"f(a)(b);", "(call (call f a) b)"},
                    TreeCase{"f(-x, not y);", "(call f (not y) (neg x))"},
                    TreeCase{"a.b.d;", "(select (select a \"b\") \"d\")"},
                    TreeCase{"a.b(c)[d];", "(select (call (select a \"b\") c) d)"},
                    TreeCase{"a[1];", "(select a 1)"},
                    TreeCase{"a[1, 2];", "(select a (list 1 2))"},
                    TreeCase{"a[[1]];", "(select a (list 1))"},
                    TreeCase{"a[b][c];", "(select (select a b) c)"},
                    TreeCase{"(f)(x).y;", "(select (call f x) \"y\")"},
                    TreeCase{"[1][0];", "(select (list 1) 0)"},
                    TreeCase{"'ab'.len;", "(select \"ab\" \"len\")"}));

// A bare name used as a key becomes a string, so {x: 1} has the key "x"; parentheses, as in {(x):
// 1}, or a larger expression such as x + 1 keep it an expression. A map that opens a statement
// needs parentheses around it, since a leading brace starts a block.
INSTANTIATE_TEST_SUITE_P(
    ListsAndMaps, ExpressionTree,
    testing::Values(TreeCase{"x = [];", "(ass x (list))"}, TreeCase{"x = {};", "(ass x (map))"},
                    TreeCase{"[1, [2, [3]]];", "(list 1 (list 2 (list 3)))"},
                    TreeCase{"x = {x: 1, 'y': 2, 3: 4};",
                             "(ass x (map [\"x\" 1] [\"y\" 2] [3 4]))"},
                    TreeCase{"x = {(x): 1};", "(ass x (map [x 1]))"},
                    TreeCase{"x = {x + 1: 2};", "(ass x (map [(add x 1) 2]))"},
                    TreeCase{"x = {x.y: 2};", "(ass x (map [(select x \"y\") 2]))"},
                    TreeCase{"x = {a: {b: []}};", "(ass x (map [\"a\" (map [\"b\" (list)])]))"},
                    TreeCase{"({a: 1});", "(map [\"a\" 1])"}));

// Leading zeros are dropped and do not mean octal: 007 is 7. Parentheses leave no record of their
// own. Escapes are doubled here for C++, so the parser sees one backslash; the rendering escapes
// the decoded bytes again and always uses double quotes, whichever quote the source had.
INSTANTIATE_TEST_SUITE_P(
    Literals, ExpressionTree,
    testing::Values(TreeCase{"none; true; false;", "none true false"},
                    TreeCase{"007; 0; 9223372036854775807;", "7 0 9223372036854775807"},
                    TreeCase{"1.5; 3.0; 0.1; 00.25;", "1.5 3.0 0.1 0.25"}, TreeCase{"(x);", "x"},
                    TreeCase{"((a + b));", "(add a b)"},
                    TreeCase{"'a\\n\\t\\r\\\\';", "\"a\\n\\t\\r\\\\\""},
                    TreeCase{"'\\'\\\"'; \"\\'\\\"\";", "\"'\\\"\" \"'\\\"\""},
                    TreeCase{"'it\"s'; \"it's\"; '';", "\"it\\\"s\" \"it's\" \"\""},
                    TreeCase{"'#\n\xC3\xA9';", "\"#\\n\\xC3\\xA9\""}));

// Spans of every kind of expression record.
class ExpressionSpans : public testing::TestWithParam<TreeCase> {};

// Spans read as offset:length. Enclosing parentheses are left out, so in "(a + b) * c" the sum is
// 1:5 and the product runs from a to c, 1:10. A call starts at its opening parenthesis, not at the
// function: f(a, b) is 1:6.
TEST_P(ExpressionSpans, CoverTheirTokens)
{
    ParsedText p(GetParam().source);
    EXPECT_EQ(p.Statements(AstSpans::Show), GetParam().tree);
}

INSTANTIATE_TEST_SUITE_P(
    Records, ExpressionSpans,
    testing::Values(TreeCase{"x = 1;", "(ass@0:5 x@0:1 1@4:1)"}, TreeCase{"-x;", "(neg@0:2 x@1:1)"},
                    TreeCase{"not  x;", "(not@0:6 x@5:1)"},
                    TreeCase{"(a + b) * c;", "(mul@1:10 (add@1:5 a@1:1 b@5:1) c@10:1)"},
                    TreeCase{"a, b;", "(pair@0:4 a@0:1 b@3:1)"},
                    TreeCase{"f(a, b);", "(call@1:6 f@0:1 b@5:1 a@2:1)"},
                    TreeCase{"f()();", "(call@3:2 (call@1:2 f@0:1))"},
                    TreeCase{"a.bc;", "(select@0:4 a@0:1 \"bc\"@2:2)"},
                    TreeCase{"a . b . c;", "(select@0:9 (select@0:5 a@0:1 \"b\"@4:1) \"c\"@8:1)"},
                    TreeCase{"a[1];", "(select@0:4 a@0:1 1@2:1)"},
                    TreeCase{"a[1, 2];", "(select@0:7 a@0:1 (list@1:6 1@2:1 2@5:1))"},
                    TreeCase{"(a)[0];", "(select@1:5 a@1:1 0@4:1)"},
                    TreeCase{"[1, 2];", "(list@0:6 1@1:1 2@4:1)"}, TreeCase{"[ ];", "(list@0:3)"},
                    TreeCase{"x = {a: 1, 'b': 2};",
                             "(ass@0:18 x@0:1 (map@4:14 [\"a\"@5:1 1@8:1] [\"b\"@11:3 2@16:1]))"},
                    TreeCase{"'a\\n';", "\"a\\n\"@0:5"},
                    TreeCase{"none; true; false;", "none@0:4 true@6:4 false@12:5"},
                    TreeCase{"1.25; 42;", "1.25@0:4 42@6:2"}));

// The fields the rendering does not show.
TEST(ExpressionRecords, CarryValuesCountsAndLengths)
{
    ParsedText p("f(a, 'x\\ty', 2.5, 9223372036854775807);");
    // The casts below would read through a null ast, so a failed parse has to stop the test here.
    ASSERT_NE(p.ast, nullptr) << p.Message();
    // The head of the root block is its first statement, and an expression statement is stored as
    // the bare expression, so head is the call itself.
    auto *call =
        reinterpret_cast<CallExprNode *>(reinterpret_cast<CompoundNode *>(p.ast->root)->head);
    // The cast checks nothing, so the kind must be settled before the fields of a call are read.
    ASSERT_EQ(call->base.kind, EXPR_CALL);
    EXPECT_EQ(call->argc, 4);
    // argv points to the last source argument; following next walks back from the integer to a.
    auto *big = reinterpret_cast<IntExprNode *>(call->argv);
    EXPECT_EQ(big->val, INT64_MAX);
    auto *flt = reinterpret_cast<FloatExprNode *>(big->base.base.next);
    // 2.5 has an exact binary form, so plain equality is enough.
    EXPECT_EQ(flt->val, 2.5);
    auto *str = reinterpret_cast<StringExprNode *>(flt->base.base.next);
    // Counts decoded bytes: x, tab and y make 3, though the literal takes six characters of source
    // with its quotes.
    EXPECT_EQ(str->len, 3);
    EXPECT_STREQ(str->val, "x\ty");
    auto *ident = reinterpret_cast<IdentExprNode *>(str->base.base.next);
    EXPECT_EQ(ident->len, 1);
    EXPECT_STREQ(ident->val, "a");
    EXPECT_EQ(ident->base.base.next, nullptr);
    auto *func = reinterpret_cast<IdentExprNode *>(call->func);
    EXPECT_STREQ(func->val, "f");
}

// Names, keys and literal bytes of every length up to well past 16 are
// copied whole and NUL-terminated; the bytes differ from each other, so a
// byte copied to the wrong place shows.
TEST(ExpressionRecords, TextsOfEveryLengthAreCopiedWhole)
{
    // Forty distinct letters give the lengths 1 to 40. No prefix of them is a keyword, which would
    // break the text built below.
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
    for (size_t n = 1; n <= letters.size(); n++) {
        std::string w = letters.substr(0, n);
        // Puts w in several roles at once: variable, selected name, map key, string literal,
        // literal with an escape, function name and parameter.
        ParsedText p(w + "." + w + " = {" + w + ": '" + w + "', z: '" + w + "\\t'}; fun " + w +
                     "(" + w + ") return " + w + ";");
        std::string q = "\"" + w + "\"";
        EXPECT_EQ(p.Statements(), "(ass (select " + w + " " + q + ") (map [" + q + " " + q +
                                      "] [\"z\" \"" + w + "\\t\"])) (fun " + w + " (args " + w +
                                      ") (return " + w + "))")
            << n;
    }
}

TEST(ExpressionRecords, StringLiteralsUpToTheBufferDecode)
{
    // The longest string accepted; ParseError has the case of 4096 bytes, which is refused.
    std::string full(4095, 'a');
    ParsedText p("'" + full + "';");
    EXPECT_EQ(p.Statements(), "\"" + full + "\"");
    // An escape as the 4095th byte still fits.
    ParsedText q("'" + std::string(4094, 'b') + "\\n';");
    // There are 4096 characters between the quotes, but the escape decodes to one byte, 4094 + 1 =
    // 4095, so the limit applies to the decoded text.
    EXPECT_EQ(q.Statements(), "\"" + std::string(4094, 'b') + "\\n\"");
}

TEST(ExpressionRecords, NumbersUpToSixtyThreeCharacters)
{
    // 62 zeros and the 7 make 63 characters. Leading zeros use up the limit although they add
    // nothing to the value.
    ParsedText ints(std::string(62, '0') + "7;");
    EXPECT_EQ(ints.Statements(), "7");
    // 2 + 60 + 1 = 63 characters again, with the 5 in the 61st decimal place, hence 5e-61.
    ParsedText floats("0." + std::string(60, '0') + "5;");
    EXPECT_EQ(floats.Statements(), "5e-61");
}

}  // namespace
