/*
 * Checks how faulty text is refused: the message, whether the error is marked internal, and the
 * span it points to. ParseError compares message and flag, ParseErrorPlace message and position,
 * both through a ParsedText whose ast must be null. Another test refuses one arena allocation per
 * round until a parse gets through, and a death test hands null arguments and broken Source
 * records straight to parse and tokenize. Tokenizing is finished before parsing starts, so a
 * tokenizer error wins over a parser error that stands earlier in the text.
 */
#include <gtest/gtest.h>

#include <string>

#include "ast_render.h"
#include "velk/compiler/tokenizer.h"
#include "foundation.h"

using namespace velk;

using namespace velk_internal;

namespace {

// Holds strings rather than pointers because some cases assemble theirs from temporaries, which
// would be gone by the time the test runs.
struct ErrorCase {
    std::string source;
    // The whole message is compared, so rewording a report in the parser means changing its cases
    // here and in PlacedError.
    std::string message;
    // Expected error.internal. It depends on the place that reports, not just on the kind of
    // fault: an unexpected token is internal where a primary expression was expected, but not
    // where a statement should start.
    bool internal;
};

// Some sources run to thousands of characters; only the first 60 and three dots are printed, to
// keep the test output readable.
void PrintTo(const ErrorCase &c, std::ostream *os)
{
    *os << (c.source.size() > 60 ? c.source.substr(0, 60) + "..." : c.source);
}

class ParseError : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseError, IsReportedOnce)
{
    ParsedText p(GetParam().source);
    // A null ast shows that no partial tree is handed out along with the error.
    EXPECT_EQ(p.ast, nullptr);
    EXPECT_EQ(p.Message(), GetParam().message);
    EXPECT_EQ(p.error.internal, GetParam().internal);
}

// The text ends before the closing quote, so this fails while tokens are still being made and no
// parser gets to see the assignment.
INSTANTIATE_TEST_SUITE_P(Tokenizer, ParseError,
                         testing::Values(ErrorCase{"x = 'abc", "Source ended inside string literal",
                                                   false}));

// Text that ends and text that goes on wrongly are reported apart: "1 +" has run out where an
// operand should start and is not internal, while "1 + );" meets a token that cannot be an operand
// and is. A comma promises another item, so the trailing commas in [1,] and {a: 1,} fail at the
// closing bracket. return needs a value for the same reason: "return;" fails at the semicolon.
INSTANTIATE_TEST_SUITE_P(
    Operands, ParseError,
    testing::Values(
        ErrorCase{"1 +", "Source ended where a prefix expression was expected", false},
        ErrorCase{"x = -", "Source ended where a prefix expression was expected", false},
        ErrorCase{"f(", "Source ended where a prefix expression was expected", false},
        ErrorCase{"x = {a:", "Source ended where a prefix expression was expected", false},
        ErrorCase{"1 + );", "Unexpected token \")\" where a primary expression was expected", true},
        ErrorCase{"return;", "Unexpected token \";\" where a primary expression was expected",
                  true},
        ErrorCase{"x = if;", "Unexpected token \"if\" where a primary expression was expected",
                  true},
        ErrorCase{"x = $;", "Unexpected token \"$\" where a primary expression was expected", true},
        ErrorCase{"[1,];", "Unexpected token \"]\" where a primary expression was expected", true},
        ErrorCase{"x = {a: 1,};", "Unexpected token \"}\" where a primary expression was expected",
                  true},
        ErrorCase{"x = !a;", "Unexpected token \"!\" where a primary expression was expected",
                  true},
        ErrorCase{"(a", "Source ended before \")\", after sub-expression", false},
        ErrorCase{"(a b);", "Missing \")\", after sub-expression", false},
        ErrorCase{"(a];", "Missing \")\", after sub-expression", false}));

// The first integer is one above INT64_MAX, 9223372036854775807. Length is limited apart from
// value: 63 zeros and a 1 are worth only 1, but make 64 characters and are refused, as is "1."
// with 62 zeros. Strings may decode to 4095 bytes: 4095 letters and a newline escape make 4096,
// and 4000 + 1 + 100 make 4101, where the overflow falls in the plain text after an escape.
INSTANTIATE_TEST_SUITE_P(
    Literals, ParseError,
    testing::Values(
        ErrorCase{"x = 9223372036854775808;", "Integer is too big", true},
        ErrorCase{"99999999999999999999999;", "Integer is too big", true},
        ErrorCase{std::string(63, '0') + "1;", "Integer is too big", true},
        ErrorCase{"1." + std::string(62, '0') + ";", "Floating is too big", true},
        ErrorCase{"'" + std::string(4096, 'a') + "';",
                  "String is too big to be rendered inside the fixed size buffer", true},
        ErrorCase{"'" + std::string(4095, 'a') + "\\n';",
                  "String is too big to be rendered inside the fixed size buffer", true},
        ErrorCase{"'" + std::string(4000, 'a') + "\\n" + std::string(100, 'b') + "';",
                  "String is too big to be rendered inside the fixed size buffer", true},
        ErrorCase{"'a\\qb';", "Invalid escape sequence \\q", false},
        ErrorCase{"\"\\0\";", "Invalid escape sequence \\0", false}));

// The message tells how far the parser got. For a map, "x = {" lacks a key, "x = {a" the separator
// and "x = {a: 1" the end of the literal; in {x} the name is taken as a key first, so the
// complaint is about the brace where a colon should be. An index is read with the list wording, so
// "a[1" reports a list literal. Empty brackets are a valid list but not a valid index, which gives
// a[] a message of its own.
INSTANTIATE_TEST_SUITE_P(
    ListsMapsCallsSelections, ParseError,
    testing::Values(
        ErrorCase{"[1, 2", "Source ended inside a list literal", false},
        ErrorCase{"a[1", "Source ended inside a list literal", false},
        ErrorCase{"[1 2];",
                  "Got unexpected token \"2\" inside list literal, where ',' or ']' were expected",
                  false},
        ErrorCase{"a[1;",
                  "Got unexpected token \";\" inside list literal, where ',' or ']' were expected",
                  false},
        ErrorCase{"x = {", "Source ended where a map child item's key was expected", false},
        ErrorCase{"x = {a: 1,", "Source ended where a map child item's key was expected", false},
        ErrorCase{"x = {a", "Source ended where a map key-value separator ':' was expected", false},
        ErrorCase{"x = {1", "Source ended where a map key-value separator ':' was expected", false},
        ErrorCase{"x = {x};", "Got token \"}\" where a map key-value separator ':' was expected",
                  false},
        ErrorCase{"x = {'k' 1};",
                  "Got token \"1\" where a map key-value separator ':' was expected", false},
        ErrorCase{"x = {a: 1", "Source ended inside a map literal", false},
        ErrorCase{"x = {a: 1 b: 2};",
                  "Got unexpected token \"b\" inside map literal, where ',' or '}' were expected",
                  false},
        ErrorCase{"x = {a: 1, b: 2", "Source ended inside a map literal", false},
        ErrorCase{"f(a", "Source ended inside a function argument list", false},
        ErrorCase{"f(a b);", "Got unexpected token \"b\" where ',' or ')' were expected", false},
        ErrorCase{"f(a;", "Got unexpected token \";\" where ',' or ')' were expected", false},
        ErrorCase{"a.", "Source ended after dot of dot selection expression", false},
        ErrorCase{"a.if;",
                  "Got unexpected token \"if\" after fot of dot selection expression where an "
                  "identifier was expected",
                  false},
        ErrorCase{"a.1;",
                  "Got unexpected token \"1\" after fot of dot selection expression where an "
                  "identifier was expected",
                  false},
        ErrorCase{"a[];", "Missing index in index selection expression", false}));

// An expression statement has its own message for text that ends before the semicolon; return and
// break report the end as a token with empty text instead. A colon follows the conditions of if
// and while but not else or do, so "else:" and "do:" fail at the colon as the start of a
// statement. A leading brace opens a block, which is why {a: 1} fails at its colon. In "fun f()
// fun" the body is itself a function, and it is the inner one that lacks a name. A 300-letter
// token has to appear uncut in its message.
INSTANTIATE_TEST_SUITE_P(
    Statements, ParseError,
    testing::Values(
        ErrorCase{"x = 1", "Source ended right after an expression, where a ';' was expected",
                  false},
        ErrorCase{"x = 1 y;", "Got token \"y\" where \";\" was expected", false},
        ErrorCase{"x = 1 " + std::string(300, 'y') + ";",
                  "Got token \"" + std::string(300, 'y') + "\" where \";\" was expected", false},
        ErrorCase{"return 1", "Got token \"\" where \";\" was expected", false},
        ErrorCase{"return 1 2;", "Got token \"2\" where \";\" was expected", false},
        ErrorCase{"break x;", "Got token \"x\" where \";\" was expected", false},
        ErrorCase{"break", "Got token \"\" where \";\" was expected", false},
        ErrorCase{"}", "Got token \"}\" where the start of a statement was expected", false},
        ErrorCase{"x; else y;", "Got token \"else\" where the start of a statement was expected",
                  false},
        ErrorCase{";", "Got token \";\" where the start of a statement was expected", false},
        ErrorCase{"{a: 1};", "Got token \":\" where \";\" was expected", false},
        ErrorCase{"{ x; ", "Source ended inside compound statement", false},
        ErrorCase{"{ { x; }", "Source ended inside compound statement", false},
        ErrorCase{"if x", "Source ended right after an if-else condition, where a ':' was expected",
                  false},
        ErrorCase{"if x y;",
                  "Got unexpected token \"y\" after an if-else condition, where a ':' was expected",
                  false},
        ErrorCase{"if x:", "Got token \"\" where the start of a statement was expected", false},
        ErrorCase{"if x: a; else: b;",
                  "Got token \":\" where the start of a statement was expected", false},
        ErrorCase{"if x: a; else", "Got token \"\" where the start of a statement was expected",
                  false},
        ErrorCase{"while x",
                  "Source ended right after a while loop condition, where a ':' was expected",
                  false},
        ErrorCase{
            "while x y;",
            "Got unexpected token \"y\" after a while loop condition, where a ':' was expected",
            false},
        ErrorCase{
            "do x;",
            "Source ended right after a do-while body, where the \"while\" keyword was expected",
            false},
        ErrorCase{"do x; y;",
                  "Got unexpected token \"y\" after a do-while body, where the \"while\" keyword "
                  "was expected",
                  false},
        ErrorCase{"do: x; while y;", "Got token \":\" where the start of a statement was expected",
                  false},
        ErrorCase{"do x; while y",
                  "Source ended right after a do-while condition, where a ';' was expected", false},
        ErrorCase{
            "do x; while y z",
            "Got unexpected token \"z\" after a do-while conditnion, where a ';' was expected",
            false},
        ErrorCase{"fun", "Source ended where an identifier was expected as function name", false},
        ErrorCase{"fun 1() x;",
                  "Got unexpected token \"1\" where an identifier was expected as function name",
                  false},
        ErrorCase{
            "fun while() x;",
            "Got unexpected token \"while\" where an identifier was expected as function name",
            false},
        ErrorCase{"fun f", "Source ended where a function argument list was expected", false},
        ErrorCase{"fun f x;",
                  "Got unexpected token \"x\" where a function argument list was expected", false},
        ErrorCase{"fun f(", "Source ended inside a function argument list", false},
        ErrorCase{"fun f(a", "Source ended inside a function argument list", false},
        ErrorCase{"fun f(a,", "Source ended inside a function argument list", false},
        ErrorCase{"fun f(a,) x;",
                  "Got unexpected token \")\" where a function argument name was expected", false},
        ErrorCase{"fun f(1) x;",
                  "Got unexpected token \"1\" where a function argument name was expected", false},
        ErrorCase{"fun f(a b) x;",
                  "Got unexpected token \"b\" inside function argument list, where either ',' or "
                  "')' were expected",
                  false},
        ErrorCase{"fun f()", "Source ended before function body", false},
        ErrorCase{"fun f() fun", "Source ended where an identifier was expected as function name",
                  false}));

// The first error ends the parse: a later fault in the text is never reached.
TEST(ParseError, TheFirstFaultIsTheOneReported)
{
    // Two faults at once: the parenthesis left open comes first in the text, yet the unterminated
    // string is reported.
    ParsedText p("x = (1; y = 'unterminated");
    EXPECT_EQ(p.Message(), "Source ended inside string literal");  // the tokenizer runs first
    // All tokens are complete this time, so the parser decides; it stops at the semicolon inside
    // the parenthesis and never gets to the bracket.
    ParsedText q("x = (1; y = ]");
    EXPECT_EQ(q.Message(), "Missing \")\", after sub-expression");
}

// Refusing each arena allocation of parse in turn, from the AST record over
// every token, record and copied name to the root block, fails with "No
// memory" and never returns a tree.
TEST(ParseOutOfMemory, EveryAllocationCanFail)
{
    // Mixes functions, loops, branches, calls, selections, a map, a list and literals, so that
    // refusals land in many different parsers and not only in the token list.
    const char *program =
        "fun f(a, b) { while a: { a = a - 1; if a == 2: break; else g(a)[1].x; } return b; }\n"
        "do m = {k: 'v\\n', 'j': [1, 2.5], (c): none}; while not true and false;\n";
    // Parsed first with nothing refused. It proves the text valid, so a failure below can only
    // come from the refusal, and it supplies the tree to compare with.
    ParsedText reference(program);
    ASSERT_NE(reference.ast, nullptr) << reference.Message();
    const std::string tree = reference.Tree(AstSpans::Show);

    int failures = 0;
    // There is no upper bound because the number of allocations is not known here. The loop ends
    // in the first round whose refusal lies beyond the last allocation, since that parse succeeds.
    for (int k = 1;; k++) {
        ArenaHooks hooks;
        // The values start at 2, not 1: the arena itself has to be created, as asserted below, so
        // that the refusal strikes during the parse.
        hooks.refuse = {k + 1};
        // Declared after hooks and before p, so it is destroyed after the parse result that uses
        // it and before the hooks it was given.
        ArenaPtr arena(OneChunkPerObjectArena(&hooks));
        ASSERT_NE(arena, nullptr);
        ParsedText p(program, arena.get());
        // Nothing was refused in this round. Comparing with spans shows that allocating objects
        // one by one changes neither the shape nor the positions of the tree.
        if (p.ast != nullptr) {
            EXPECT_EQ(p.Tree(AstSpans::Show), tree);
            break;
        }
        // Counts the rounds that failed. Without this count the test would also pass if the very
        // first round succeeded and no refusal had ever taken effect.
        failures++;
        EXPECT_EQ(p.Message(), "No memory") << "allocation " << k;
        // Running out of memory is marked internal, unlike most faults in the text itself.
        EXPECT_TRUE(p.error.internal) << "allocation " << k;
    }
    // The text has 71 tokens; the records and names come on top of them.
    EXPECT_GT(failures, 71);
}

}  // namespace

namespace {

// EXPECT_DEATH runs each call in a child process and matches the pattern against what it writes to
// stderr. The parent therefore survives, and src, arena and err can be used again for the next
// check. The patterns quote the asserted conditions, so renaming a checked parameter breaks the
// match.
TEST(ParseDeathTest, NullArgumentsAreContractViolations)
{
    Error err;
    Error_Init(&err);
    Source *src = Source_FromString("<input>", "x;", -1, &err);
    ArenaPtr arena(BPAlloc_Init(-1));
    EXPECT_DEATH(parse(nullptr, arena.get(), &err), "src != NULL");
    EXPECT_DEATH(parse(src, nullptr, &err), "alloc != NULL");
    EXPECT_DEATH(parse(src, arena.get(), nullptr), "error != NULL");

    // A Source without a body or with a negative size is a broken record.
    Source broken = *src;
    // broken is a memberwise copy, so clearing its pointer leaves src untouched. tokenize is
    // called directly, and its own checks on the text and the length are the ones expected to
    // fire.
    broken.body = nullptr;
    EXPECT_DEATH(tokenize(&broken, arena.get(), &err), "str != NULL");
    // Copies the record afresh to bring the body back, so that the negative size is the only thing
    // wrong in this check.
    broken = *src;
    broken.size = -1;
    EXPECT_DEATH(tokenize(&broken, arena.get(), &err), "len >= 0");
    // Only src is released. broken shares its pointers, and freeing it as well would free them
    // twice.
    Source_Free(src);
    Error_Free(&err);
}

}  // namespace

namespace {

// Where each report of the tokenizer and the parsers points: the current
// token's span, or the end of the text with length 0 once the tokens have
// ended; the open string literal up to the end of the text; the empty
// brackets of a missing index.
struct PlacedError {
    std::string source;
    std::string message;
    // Counted in bytes from 0 at the start of the source.
    int offset;
    // Zero when the text ended too early, because there is no token to mark.
    int length;
};

void PrintTo(const PlacedError &c, std::ostream *os)
{
    *os << (c.source.size() > 60 ? c.source.substr(0, 60) + "..." : c.source);
}

// Separate from ParseError so that positions can be checked on a smaller set of sources, with
// about one case for each kind of report.
class ParseErrorPlace : public testing::TestWithParam<PlacedError> {};

TEST_P(ParseErrorPlace, NamesTheSpan)
{
    const PlacedError &c = GetParam();
    ParsedText p(c.source);
    // Stops on an unexpected success, since there would be no error whose position could be
    // compared.
    ASSERT_EQ(p.ast, nullptr);
    EXPECT_EQ(p.Message(), c.message);
    // Offset and length are checked separately, so a failure tells whether the start or the extent
    // of the span is wrong.
    EXPECT_EQ(p.error.pos_offset, c.offset);
    EXPECT_EQ(p.error.pos_length, c.length);
}

// The numbers can be counted off in the source. In "x = a[];" the brackets are bytes 5 and 6,
// hence 5, 2. In "x = 'abc" the open literal runs from its quote at 4 to the end, 4 bytes. An
// integer that is too big and a bad escape mark the whole literal, not the digit or the escape at
// fault: 'a\q' is 4, 5. The long else-if chain has 32 characters and ends after c, so the report
// is at 32, 0.
INSTANTIATE_TEST_SUITE_P(
    EveryStage, ParseErrorPlace,
    testing::Values(
        PlacedError{"x = 'abc", "Source ended inside string literal", 4, 4},
        PlacedError{"1 +", "Source ended where a prefix expression was expected", 3, 0},
        PlacedError{"1 + );", "Unexpected token \")\" where a primary expression was expected", 4,
                    1},
        PlacedError{"(a b);", "Missing \")\", after sub-expression", 3, 1},
        PlacedError{"(a", "Source ended before \")\", after sub-expression", 2, 0},
        PlacedError{"f(a b);", "Got unexpected token \"b\" where ',' or ')' were expected", 4, 1},
        PlacedError{"f(a", "Source ended inside a function argument list", 3, 0},
        PlacedError{"a.1;",
                    "Got unexpected token \"1\" after fot of dot selection expression where an "
                    "identifier was expected",
                    2, 1},
        PlacedError{"a.", "Source ended after dot of dot selection expression", 2, 0},
        PlacedError{"x = a[];", "Missing index in index selection expression", 5, 2},
        PlacedError{"[1 2];",
                    "Got unexpected token \"2\" inside list literal, where ',' or ']' were "
                    "expected",
                    3, 1},
        PlacedError{"x = {a 1};",
                    "Got token \"1\" where a map key-value separator ':' was expected", 7, 1},
        PlacedError{"x = {a: 1 2};",
                    "Got unexpected token \"2\" inside map literal, where ',' or '}' were "
                    "expected",
                    10, 1},
        PlacedError{"x = {", "Source ended where a map child item's key was expected", 5, 0},
        PlacedError{"x = 99999999999999999999;", "Integer is too big", 4, 20},
        PlacedError{"x = 'a\\q';", "Invalid escape sequence \\q", 4, 5},
        PlacedError{"x = 1 y;", "Got token \"y\" where \";\" was expected", 6, 1},
        PlacedError{"x = 1", "Source ended right after an expression, where a ';' was expected", 5,
                    0},
        PlacedError{"if a b;",
                    "Got unexpected token \"b\" after an if-else condition, where a ':' was "
                    "expected",
                    5, 1},
        PlacedError{"while a",
                    "Source ended right after a while loop condition, where a ':' was expected", 7,
                    0},
        PlacedError{"do x; until a;",
                    "Got unexpected token \"until\" after a do-while body, where the \"while\" "
                    "keyword was expected",
                    6, 5},
        PlacedError{"do x; while a b",
                    "Got unexpected token \"b\" after a do-while conditnion, where a ';' was "
                    "expected",
                    14, 1},
        PlacedError{"fun (a) x;",
                    "Got unexpected token \"(\" where an identifier was expected as function name",
                    4, 1},
        PlacedError{"fun f a) x;",
                    "Got unexpected token \"a\" where a function argument list was expected", 6, 1},
        PlacedError{"fun f(1) x;",
                    "Got unexpected token \"1\" where a function argument name was expected", 6, 1},
        PlacedError{"fun f(a b) x;",
                    "Got unexpected token \"b\" inside function argument list, where either ',' "
                    "or ')' were expected",
                    8, 1},
        PlacedError{"fun f(a)", "Source ended before function body", 8, 0},
        PlacedError{"{ x;", "Source ended inside compound statement", 4, 0},
        PlacedError{"};", "Got token \"}\" where the start of a statement was expected", 0, 1},
        PlacedError{"break 1;", "Got token \"1\" where \";\" was expected", 6, 1},
        PlacedError{"if a: x; else if b: y; else if c",
                    "Source ended right after an if-else "
                    "condition, where a ':' was expected",
                    32, 0},
        // The 1000th "-" would be the 1001st level: the caret is on it, not
        // on the operand after it.
        PlacedError{std::string(2000, '-') + "x;",
                    "Source nesting is too deep (the limit is 1000 levels)", 999, 1},
        // With 998 pairs the literal is the 1001st level, with 999 the
        // parenthesis at its place: the caret stands on the same column.
        PlacedError{"x = " + std::string(998, '(') + "1" + std::string(998, ')') + ";",
                    "Source nesting is too deep (the limit is 1000 levels)", 1002, 1},
        PlacedError{"x = " + std::string(999, '(') + "1" + std::string(999, ')') + ";",
                    "Source nesting is too deep (the limit is 1000 levels)", 1002, 1},
        // A function too deep is named at `fun`, not at its argument list.
        PlacedError{[] {
                        // Built in a lambda that is called on the spot, because the repeated text
                        // needs a loop inside an initializer.
                        std::string text;
                        // Each round adds 8 characters and one level, as every function is the
                        // body of the one before. The 1000th function starts at 999 * 8 = 7992,
                        // and length 3 covers just its keyword.
                        for (int i = 0; i < 1000; i++) text += "fun f() ";
                        // Gives the innermost function a body, so that depth is the only fault in
                        // the text.
                        return text + "y;";
                    }(),
                    "Source nesting is too deep (the limit is 1000 levels)", 7992, 3}));

}  // namespace
