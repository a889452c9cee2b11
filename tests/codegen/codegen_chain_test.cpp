// Left-to-right chains of every kind compile, at any length, to exactly the
// instructions a link-by-link walk gives: the expected listing of each chain
// is written out by hand for three links and made by the same rule for
// long chains, far beyond the nesting limit.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "codegen.h"

using namespace velk;

namespace {

std::string Repeat(const std::string &text, int n)
{
    std::string out;
    out.reserve(text.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; i++) out += text;
    return out;
}

// The listing of n else-if links after a first if, each "a: x;", with the
// final else "y;" when with_else: every link is the condition, its jump to
// the next link, the branch and the jump to the end.
std::string ElseIfListing(int n, bool with_else)
{
    int links = n + 1;
    int end = 5 * links + (with_else ? 2 : -1);
    std::string out;
    for (int k = 0; k < links; k++) {
        bool last = k == links - 1;
        int next = last && !with_else ? end : 5 * k + 5;
        out +=
            "PUSHVAR \"a\"; JUMPIFNOTANDPOP " + std::to_string(next) + "; PUSHVAR \"x\"; POP 1; ";
        if (!last || with_else) out += "JUMP " + std::to_string(end) + "; ";
    }
    if (with_else) out += "PUSHVAR \"y\"; POP 1; ";
    return out + "RETURN 0";
}

struct Chain {
    const char *name;
    std::function<std::string(int)> source;   // the chain with n links
    std::function<std::string(int)> listing;  // what it compiles to
    const char *three;                        // listing(3), written out
};

std::ostream &operator<<(std::ostream &os, const Chain &c)
{
    return os << c.name;
}

const Chain kChains[] = {
    {"sum", [](int n) { return "x = a" + Repeat(" + a", n) + ";"; },
     [](int n) {
         return "PUSHVAR \"a\"; " + Repeat("PUSHVAR \"a\"; ADD; ", n) +
                "ASS \"x\"; POP 1; RETURN 0";
     },
     "PUSHVAR \"a\"; PUSHVAR \"a\"; ADD; PUSHVAR \"a\"; ADD; PUSHVAR \"a\"; ADD; ASS \"x\"; POP 1; "
     "RETURN 0"},
    {"mixed precedence", [](int n) { return "x = 1" + Repeat(" - 2 * 3 / 4", n) + ";"; },
     [](int n) {
         return "PUSHINT 1; " + Repeat("PUSHINT 2; PUSHINT 3; MUL; PUSHINT 4; DIV; SUB; ", n) +
                "ASS \"x\"; POP 1; RETURN 0";
     },
     "PUSHINT 1; PUSHINT 2; PUSHINT 3; MUL; PUSHINT 4; DIV; SUB; PUSHINT 2; PUSHINT 3; MUL; "
     "PUSHINT 4; DIV; SUB; PUSHINT 2; PUSHINT 3; MUL; PUSHINT 4; DIV; SUB; ASS \"x\"; POP 1; "
     "RETURN 0"},
    {"and or", [](int n) { return "a" + Repeat(" or b and c", n) + ";"; },
     [](int n) {
         return "PUSHVAR \"a\"; " + Repeat("PUSHVAR \"b\"; PUSHVAR \"c\"; AND; OR; ", n) +
                "POP 1; RETURN 0";
     },
     "PUSHVAR \"a\"; PUSHVAR \"b\"; PUSHVAR \"c\"; AND; OR; PUSHVAR \"b\"; PUSHVAR \"c\"; AND; "
     "OR; PUSHVAR \"b\"; PUSHVAR \"c\"; AND; OR; POP 1; RETURN 0"},
    {"comparisons", [](int n) { return "a" + Repeat(" <= a", n) + ";"; },
     [](int n) {
         return "PUSHVAR \"a\"; " + Repeat("PUSHVAR \"a\"; LEQ; ", n) + "POP 1; RETURN 0";
     },
     "PUSHVAR \"a\"; PUSHVAR \"a\"; LEQ; PUSHVAR \"a\"; LEQ; PUSHVAR \"a\"; LEQ; POP 1; RETURN 0"},
    {"concatenation", [](int n) { return "s = 'p'" + Repeat(" + 'q'", n) + ";"; },
     [](int n) {
         return "PUSHSTR \"p\"; " + Repeat("PUSHSTR \"q\"; ADD; ", n) +
                "ASS \"s\"; POP 1; RETURN 0";
     },
     "PUSHSTR \"p\"; PUSHSTR \"q\"; ADD; PUSHSTR \"q\"; ADD; PUSHSTR \"q\"; ADD; ASS \"s\"; POP 1; "
     "RETURN 0"},
    {"calls", [](int n) { return "f" + Repeat("()", n) + ";"; },
     [](int n) { return "PUSHVAR \"f\"; " + Repeat("CALL 0, 1; ", n) + "POP 1; RETURN 0"; },
     "PUSHVAR \"f\"; CALL 0, 1; CALL 0, 1; CALL 0, 1; POP 1; RETURN 0"},
    // The arguments of every call come before its callee, so the outermost
    // call's come first.
    {"calls with arguments", [](int n) { return "f" + Repeat("(x, 1)", n) + ";"; },
     [](int n) {
         return Repeat("PUSHINT 1; PUSHVAR \"x\"; ", n) + "PUSHVAR \"f\"; " +
                Repeat("CALL 2, 1; ", n) + "POP 1; RETURN 0";
     },
     "PUSHINT 1; PUSHVAR \"x\"; PUSHINT 1; PUSHVAR \"x\"; PUSHINT 1; PUSHVAR \"x\"; PUSHVAR \"f\"; "
     "CALL 2, 1; CALL 2, 1; CALL 2, 1; POP 1; RETURN 0"},
    {"dots", [](int n) { return "a" + Repeat(".b", n) + ";"; },
     [](int n) {
         return "PUSHVAR \"a\"; " + Repeat("PUSHSTR \"b\"; SELECT; ", n) + "POP 1; RETURN 0";
     },
     "PUSHVAR \"a\"; PUSHSTR \"b\"; SELECT; PUSHSTR \"b\"; SELECT; PUSHSTR \"b\"; SELECT; POP 1; "
     "RETURN 0"},
    {"indexes", [](int n) { return "a" + Repeat("[i + 1]", n) + ";"; },
     [](int n) {
         return "PUSHVAR \"a\"; " + Repeat("PUSHVAR \"i\"; PUSHINT 1; ADD; SELECT; ", n) +
                "POP 1; RETURN 0";
     },
     "PUSHVAR \"a\"; PUSHVAR \"i\"; PUSHINT 1; ADD; SELECT; PUSHVAR \"i\"; PUSHINT 1; ADD; "
     "SELECT; PUSHVAR \"i\"; PUSHINT 1; ADD; SELECT; POP 1; RETURN 0"},
    {"method calls", [](int n) { return "a" + Repeat(".m(1)", n) + " + 2;"; },
     [](int n) {
         return Repeat("PUSHINT 1; ", n) + "PUSHVAR \"a\"; " +
                Repeat("PUSHSTR \"m\"; SELECT; CALL 1, 1; ", n) + "PUSHINT 2; ADD; POP 1; RETURN 0";
     },
     "PUSHINT 1; PUSHINT 1; PUSHINT 1; PUSHVAR \"a\"; PUSHSTR \"m\"; SELECT; CALL 1, 1; PUSHSTR "
     "\"m\"; SELECT; CALL 1, 1; PUSHSTR \"m\"; SELECT; CALL 1, 1; PUSHINT 2; ADD; POP 1; RETURN 0"},
    // Only the outermost selection of a target stores.
    {"store into a selection", [](int n) { return "a" + Repeat("[0]", n) + " = 1;"; },
     [](int n) {
         return "PUSHINT 1; PUSHVAR \"a\"; " + Repeat("PUSHINT 0; SELECT; ", n - 1) +
                "PUSHINT 0; INSERT2; POP 1; RETURN 0";
     },
     "PUSHINT 1; PUSHVAR \"a\"; PUSHINT 0; SELECT; PUSHINT 0; SELECT; PUSHINT 0; INSERT2; POP 1; "
     "RETURN 0"},
    // Only the outermost call of an assigned value asks for every target.
    {"tuple from a call chain", [](int n) { return "p, q = f" + Repeat("()", n) + ";"; },
     [](int n) {
         return "PUSHVAR \"f\"; " + Repeat("CALL 0, 1; ", n - 1) +
                "CALL 0, 2; ASS \"q\"; POP 1; ASS \"p\"; POP 1; RETURN 0";
     },
     "PUSHVAR \"f\"; CALL 0, 1; CALL 0, 1; CALL 0, 2; ASS \"q\"; POP 1; ASS \"p\"; POP 1; RETURN "
     "0"},
    {"else ifs", [](int n) { return "if a: x; " + Repeat("else if a: x; ", n) + "else y;"; },
     [](int n) { return ElseIfListing(n, true); },
     "PUSHVAR \"a\"; JUMPIFNOTANDPOP 5; PUSHVAR \"x\"; POP 1; JUMP 22; PUSHVAR \"a\"; "
     "JUMPIFNOTANDPOP 10; PUSHVAR \"x\"; POP 1; JUMP 22; PUSHVAR \"a\"; JUMPIFNOTANDPOP 15; "
     "PUSHVAR \"x\"; POP 1; JUMP 22; PUSHVAR \"a\"; JUMPIFNOTANDPOP 20; PUSHVAR \"x\"; POP 1; "
     "JUMP 22; PUSHVAR \"y\"; POP 1; RETURN 0"},
    {"else ifs without else", [](int n) { return "if a: x; " + Repeat("else if a: x; ", n); },
     [](int n) { return ElseIfListing(n, false); },
     "PUSHVAR \"a\"; JUMPIFNOTANDPOP 5; PUSHVAR \"x\"; POP 1; JUMP 19; PUSHVAR \"a\"; "
     "JUMPIFNOTANDPOP 10; PUSHVAR \"x\"; POP 1; JUMP 19; PUSHVAR \"a\"; JUMPIFNOTANDPOP 15; "
     "PUSHVAR \"x\"; POP 1; JUMP 19; PUSHVAR \"a\"; JUMPIFNOTANDPOP 19; PUSHVAR \"x\"; POP 1; "
     "RETURN 0"},
};

class LongChain : public testing::TestWithParam<Chain> {};

TEST_P(LongChain, ThreeLinksGiveTheWrittenListing)
{
    const Chain &c = GetParam();
    ASSERT_EQ(c.listing(3), c.three) << "the rule for long chains disagrees with the hand listing";
    Compiled out = CompileText(c.source(3));
    ASSERT_TRUE(out.parsed) << out.parse_error;
    ASSERT_NE(out.exe, nullptr) << out.message;
    EXPECT_EQ(ListingOf(out.exe.get()), c.three);
}

// Far beyond the 1000 levels of the nesting limit, a chain is still one
// level: it parses, compiles and gives exactly the rule's listing. So do the
// chains of one and two links, which the generator emits without a buffer.
TEST_P(LongChain, AnyLengthCompilesExactly)
{
    const Chain &c = GetParam();
    for (int n : {1, 2, 1000, 10000, 100000}) {
        Compiled out = CompileText(c.source(n));
        ASSERT_TRUE(out.parsed) << n << " links: " << out.parse_error;
        ASSERT_NE(out.exe, nullptr) << n << " links: " << out.message;
        EXPECT_TRUE(ListingOf(out.exe.get()) == c.listing(n)) << n << " links";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LongChain, testing::ValuesIn(kChains));

// A tuple is a chain of commas too: any number of targets parses, and the
// code generator refuses more than its buffer holds with its own message.
TEST(LongTuple, TooManyTargetsAreACompileError)
{
    for (int n : {33, 100000}) {
        Compiled out = CompileText("a" + Repeat(", a", n - 1) + " = f();");
        ASSERT_TRUE(out.parsed) << out.parse_error;
        EXPECT_EQ(out.exe, nullptr);
        EXPECT_EQ(out.message, "Static buffer is too small");
        EXPECT_FALSE(out.internal);
    }
}

}  // namespace
