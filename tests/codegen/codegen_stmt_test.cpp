// Statement code generation: whole programs against their exact listing and
// spans, jumps included, and the entry point compile with either arena.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "codegen.h"

using namespace velk;

namespace {

struct ProgramCase {
    const char *source;
    const char *expected;  // a listing or a span rendering
};

std::ostream &operator<<(std::ostream &os, const ProgramCase &c)
{
    return os << c.source;
}

class ProgramListing : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramListing, CompilesToListing)
{
    Compiled out = CompileText(GetParam().source);
    ASSERT_TRUE(out.parsed) << out.parse_error;
    ASSERT_NE(out.exe, nullptr) << out.message;
    EXPECT_EQ(ListingOf(out.exe.get()), GetParam().expected);
    if (ListingReassembles(out.exe.get())) ExpectListingReassembles(out.exe.get());
}

TEST_P(ProgramListing, SameProgramInEveryArrangementOfArenas)
{
    Compiled shared = CompileText(GetParam().source, CompileArena::Shared);
    ASSERT_NE(shared.exe, nullptr) << shared.parse_error << shared.message;
    for (CompileArena arena : {CompileArena::Own, CompileArena::Apart}) {
        Compiled other = CompileText(GetParam().source, arena);
        ASSERT_NE(other.exe, nullptr) << other.parse_error << other.message;
        EXPECT_EQ(ListingOf(other.exe.get()), ListingOf(shared.exe.get()));
        EXPECT_EQ(SpansOf(other.exe.get()), SpansOf(shared.exe.get()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, ProgramListing,
    testing::Values(
        ProgramCase{"", "RETURN 0"}, ProgramCase{"x;", "PUSHVAR \"x\"; POP 1; RETURN 0"},
        ProgramCase{"if a: b; else c;",
                    "PUSHVAR \"a\"; JUMPIFNOTANDPOP 5; PUSHVAR \"b\"; POP 1; JUMP 7; "
                    "PUSHVAR \"c\"; POP 1; RETURN 0"},
        ProgramCase{"if a: b;", "PUSHVAR \"a\"; JUMPIFNOTANDPOP 4; PUSHVAR \"b\"; POP 1; RETURN 0"},
        ProgramCase{"while i < 3: i = i + 1;",
                    "PUSHVAR \"i\"; PUSHINT 3; LSS; JUMPIFNOTANDPOP 10; PUSHVAR \"i\"; PUSHINT 1; "
                    "ADD; ASS \"i\"; POP 1; JUMP 0; RETURN 0"},
        ProgramCase{"do { x = x - 1; if x == 0: break; } while x;",
                    "PUSHVAR \"x\"; PUSHINT 1; SUB; ASS \"x\"; POP 1; PUSHVAR \"x\"; PUSHINT 0; "
                    "EQL; JUMPIFNOTANDPOP 10; JUMP 12; PUSHVAR \"x\"; JUMPIFANDPOP 0; RETURN 0"},
        ProgramCase{"fun add(a, b) return a + b;",
                    "PUSHFUN 4, 2; ASS \"add\"; POP 1; JUMP 13; ASS \"b\"; POP 1; ASS \"a\"; "
                    "POP 1; PUSHVAR \"a\"; PUSHVAR \"b\"; ADD; RETURN 1; RETURN 0; RETURN 0"},
        ProgramCase{"return 1, 2;", "PUSHINT 1; PUSHINT 2; RETURN 2; RETURN 0"}));

INSTANTIATE_TEST_SUITE_P(
    BlocksAndConditionals, ProgramListing,
    testing::Values(
        ProgramCase{"a; b;", "PUSHVAR \"a\"; POP 1; PUSHVAR \"b\"; POP 1; RETURN 0"},
        ProgramCase{"{}", "RETURN 0"},
        // A block gets no POP of its own, only its expression statements do.
        ProgramCase{"{ x; { y; } }", "PUSHVAR \"x\"; POP 1; PUSHVAR \"y\"; POP 1; RETURN 0"},
        ProgramCase{"if a: { b; c; } else { }",
                    "PUSHVAR \"a\"; JUMPIFNOTANDPOP 7; PUSHVAR \"b\"; POP 1; PUSHVAR \"c\"; "
                    "POP 1; JUMP 7; RETURN 0"},
        ProgramCase{"if a: if b: x; else y;",
                    "PUSHVAR \"a\"; JUMPIFNOTANDPOP 9; PUSHVAR \"b\"; JUMPIFNOTANDPOP 7; "
                    "PUSHVAR \"x\"; POP 1; JUMP 9; PUSHVAR \"y\"; POP 1; RETURN 0"},
        ProgramCase{"if a: return 1; else return 2;",
                    "PUSHVAR \"a\"; JUMPIFNOTANDPOP 5; PUSHINT 1; RETURN 1; JUMP 7; PUSHINT 2; "
                    "RETURN 1; RETURN 0"}));

INSTANTIATE_TEST_SUITE_P(
    Loops, ProgramListing,
    testing::Values(
        // Loop starts are instruction indexes, not 0.
        ProgramCase{"a; while b: c;",
                    "PUSHVAR \"a\"; POP 1; PUSHVAR \"b\"; JUMPIFNOTANDPOP 7; PUSHVAR \"c\"; "
                    "POP 1; JUMP 2; RETURN 0"},
        ProgramCase{"a; do x; while y;",
                    "PUSHVAR \"a\"; POP 1; PUSHVAR \"x\"; POP 1; PUSHVAR \"y\"; JUMPIFANDPOP 2; "
                    "RETURN 0"},
        ProgramCase{"while a: { x; y; }",
                    "PUSHVAR \"a\"; JUMPIFNOTANDPOP 7; PUSHVAR \"x\"; POP 1; PUSHVAR \"y\"; "
                    "POP 1; JUMP 0; RETURN 0"},
        // A break leaves the innermost loop only.
        ProgramCase{"while a: while b: break;",
                    "PUSHVAR \"a\"; JUMPIFNOTANDPOP 7; PUSHVAR \"b\"; JUMPIFNOTANDPOP 6; JUMP 6; "
                    "JUMP 2; JUMP 0; RETURN 0"},
        ProgramCase{"while a: { while b: break; break; }",
                    "PUSHVAR \"a\"; JUMPIFNOTANDPOP 8; PUSHVAR \"b\"; JUMPIFNOTANDPOP 6; JUMP 6; "
                    "JUMP 2; JUMP 8; JUMP 0; RETURN 0"},
        ProgramCase{"while a: do break; while b;",
                    "PUSHVAR \"a\"; JUMPIFNOTANDPOP 6; JUMP 5; PUSHVAR \"b\"; JUMPIFANDPOP 2; "
                    "JUMP 0; RETURN 0"},
        ProgramCase{"do { if a: break; } while b; c;",
                    "PUSHVAR \"a\"; JUMPIFNOTANDPOP 3; JUMP 5; PUSHVAR \"b\"; JUMPIFANDPOP 0; "
                    "PUSHVAR \"c\"; POP 1; RETURN 0"}));

INSTANTIATE_TEST_SUITE_P(
    Functions, ProgramListing,
    testing::Values(
        ProgramCase{"fun f() x;",
                    "PUSHFUN 4, 0; ASS \"f\"; POP 1; JUMP 7; PUSHVAR \"x\"; POP 1; RETURN 0; "
                    "RETURN 0"},
        ProgramCase{"fun f() { x; }",
                    "PUSHFUN 4, 0; ASS \"f\"; POP 1; JUMP 7; PUSHVAR \"x\"; POP 1; RETURN 0; "
                    "RETURN 0"},
        ProgramCase{"fun f(a) { fun g() return a; return g(); }",
                    "PUSHFUN 4, 1; ASS \"f\"; POP 1; JUMP 17; ASS \"a\"; POP 1; PUSHFUN 10, 0; "
                    "ASS \"g\"; POP 1; JUMP 13; PUSHVAR \"a\"; RETURN 1; RETURN 0; PUSHVAR \"g\"; "
                    "CALL 0, 1; RETURN 1; RETURN 0; RETURN 0"},
        // A loop inside a function body inside a loop has its own exit.
        ProgramCase{"while a: fun f() while b: break;",
                    "PUSHVAR \"a\"; JUMPIFNOTANDPOP 12; PUSHFUN 6, 0; ASS \"f\"; POP 1; JUMP 11; "
                    "PUSHVAR \"b\"; JUMPIFNOTANDPOP 10; JUMP 10; JUMP 6; RETURN 0; JUMP 0; "
                    "RETURN 0"},
        ProgramCase{"return f();", "PUSHVAR \"f\"; CALL 0, 1; RETURN 1; RETURN 0"},
        ProgramCase{"return (a, b), c;",
                    "PUSHVAR \"a\"; PUSHVAR \"b\"; PUSHVAR \"c\"; RETURN 3; RETURN 0"}));

// ---------------------------------------------------------------------------
// Spans the statement half gives its instructions.

class ProgramSpans : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramSpans, MatchRecordSpans)
{
    Compiled out = CompileText(GetParam().source);
    ASSERT_TRUE(out.parsed) << out.parse_error;
    ASSERT_NE(out.exe, nullptr) << out.message;
    EXPECT_EQ(SpansOf(out.exe.get()), GetParam().expected) << ListingOf(out.exe.get());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramSpans,
    testing::Values(
        // statement POP: the statement's offset, length 0
        ProgramCase{"x;", "0:1 0:0 2:0"}, ProgramCase{"a; b;", "0:1 0:0 3:1 3:0 5:0"},
        // closing RETURN at the size of the text, trailing comment included
        ProgramCase{"x; # note\n", "0:1 0:0 10:0"},
        // both jumps of an if carry the if record's span
        ProgramCase{"if a: b; else c;", "3:1 0:16 6:1 6:0 0:16 14:1 14:0 16:0"},
        ProgramCase{"if a: b; x;", "3:1 0:10 6:1 6:0 9:1 9:0 11:0"},
        // while: exit jump with the condition's span, back jump the loop's
        ProgramCase{"while i < 3: i = i + 1;",
                    "6:1 10:1 6:5 6:5 17:1 21:1 17:5 13:1 13:0 0:23 23:0"},
        // do-while: the back edge carries the condition's span
        ProgramCase{"do x; while y;", "3:1 3:0 12:1 12:1 14:0"},
        // break: its own record's span
        ProgramCase{"while a: break;", "6:1 6:1 9:5 0:15 15:0"},
        ProgramCase{"return 1, 2;", "7:1 10:1 0:11 12:0"},
        // function head: the full record span; arguments: their own span;
        // closing RETURN at the body's offset
        ProgramCase{"fun add(a, b) return a + b;",
                    "0:26 0:26 0:26 0:26 11:1 11:1 8:1 8:1 21:1 25:1 21:5 14:12 14:0 27:0"},
        // an expression body is popped at its end...
        ProgramCase{"fun f() x;", "0:9 0:9 0:9 0:9 8:1 9:0 8:0 10:0"},
        // ...a block body pops its statement like any block
        ProgramCase{"fun f() { x; }", "0:11 0:11 0:11 0:11 10:1 10:0 10:0 14:0"}));

// ---------------------------------------------------------------------------
// The 32-entry value buffer of return.

std::string Numbers(int n)
{
    std::string out;
    for (int i = 1; i <= n; i++) out += (i > 1 ? ", " : "") + std::to_string(i);
    return out;
}

TEST(ReturnValues, ThirtyTwoValuesAreReturnedInOrder)
{
    Compiled out = CompileText("return " + Numbers(32) + ";");
    ASSERT_NE(out.exe, nullptr) << out.parse_error << out.message;
    std::string expected;
    for (int i = 1; i <= 32; i++) expected += "PUSHINT " + std::to_string(i) + "; ";
    expected += "RETURN 32; RETURN 0";
    EXPECT_EQ(ListingOf(out.exe.get()), expected);
}

TEST(ReturnValues, ThirtyThreeValuesOverflowTheBuffer)
{
    Compiled out = CompileText("return " + Numbers(33) + ";");
    ASSERT_TRUE(out.parsed) << out.parse_error;
    EXPECT_EQ(out.exe, nullptr);
    EXPECT_EQ(out.message, "Static buffer is too small");
    EXPECT_FALSE(out.internal);
}

// ---------------------------------------------------------------------------
// What compile hands back besides the code.

TEST(Compile, ExecutableHoldsTheSourceAndOutlivesTheArena)
{
    Compiled out = CompileText("s = 'kept';");
    ASSERT_NE(out.exe, nullptr) << out.parse_error << out.message;
    Source *src = Executable_GetSource(out.exe.get());
    ASSERT_NE(src, nullptr);
    EXPECT_STREQ(Source_GetName(src), "<input>");
    EXPECT_EQ(std::string(Source_GetBody(src)), "s = 'kept';");
    // Both arenas and the caller's Source reference are gone by now.
    EXPECT_EQ(ListingOf(out.exe.get()), "PUSHSTR \"kept\"; ASS \"s\"; POP 1; RETURN 0");
}

}  // namespace

namespace {

// A big text, which compile_source compiles in arenas apart, with an error
// near its end: the same report and the same half as in a single arena,
// for a parse error and for a compile error.
TEST(BigText, ErrorsAreTheOnesOfOneArena)
{
    std::string body;
    for (int i = 0; i < 4000; i++) body += "x = [a, b + " + std::to_string(i) + "];\n";
    ASSERT_GT(body.size(), static_cast<size_t>(velk_internal::APART_FROM_SIZE));
    for (const char *tail : {"x = ;", "break;"}) {
        std::string text = body + tail;
        Compiled one = CompileText(text, CompileArena::Own);
        Compiled apart = CompileText(text, CompileArena::Shared);
        EXPECT_EQ(apart.exe, nullptr);
        EXPECT_EQ(apart.parsed, one.parsed) << tail;
        EXPECT_EQ(apart.parse_error, one.parse_error) << tail;
        EXPECT_EQ(apart.message, one.message) << tail;
        EXPECT_FALSE(apart.parse_error.empty() && apart.message.empty()) << tail;
    }
}

}  // namespace
