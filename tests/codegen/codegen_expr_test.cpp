// Expression code generation: each expression statement against the exact
// listing it compiles to, the opcode of every operator, and the spans that
// expression instructions carry.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "codegen.h"

using namespace velk;

namespace {

// One program and the exact text of its instructions, joined by "; " with string operands in
// quotes. The closing RETURN 0 belongs to every listing, because it ends the program even when no
// return statement is written.
struct ListingCase {
    const char *source;
    const char *listing;
};

// GoogleTest prints a parameter through this operator, so a failing case is shown by its source
// text instead of its raw bytes.
std::ostream &operator<<(std::ostream &os, const ListingCase &c)
{
    return os << c.source;
}

class ExpressionListing : public testing::TestWithParam<ListingCase> {};

TEST_P(ExpressionListing, CompilesToListing)
{
    Compiled out = CompileText(GetParam().source);
    ASSERT_TRUE(out.parsed) << out.parse_error;
    ASSERT_NE(out.exe, nullptr) << out.message;
    EXPECT_EQ(ListingOf(out.exe.get()), GetParam().listing);
    // The round trip through text is tried only for programs that ListingReassembles accepts; for
    // the others the comparison above is the whole check.
    if (ListingReassembles(out.exe.get())) ExpectListingReassembles(out.exe.get());
}

// Operands come before their operator, so 1 + 2 * y pushes 1, 2 and y, then runs MUL before ADD.
// ASS leaves the stored value on the stack, which is why a POP 1 follows. Call arguments are
// pushed last to first and the callee after them; CALL 2, 1 means two arguments and one result. A
// list is filled by index, value, INSERT for each item, with the list staying beneath them.
// INSERT2 finds the value pushed first, then the container and the key.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, ExpressionListing,
    testing::Values(
        ListingCase{"x = 1 + 2 * y;",
                    "PUSHINT 1; PUSHINT 2; PUSHVAR \"y\"; MUL; ADD; ASS \"x\"; POP 1; RETURN 0"},
        ListingCase{"f(a, b);",
                    "PUSHVAR \"b\"; PUSHVAR \"a\"; PUSHVAR \"f\"; CALL 2, 1; POP 1; RETURN 0"},
        ListingCase{"a, b = g();",
                    "PUSHVAR \"g\"; CALL 0, 2; ASS \"b\"; POP 1; ASS \"a\"; POP 1; RETURN 0"},
        ListingCase{"m.k = [7, \"s\"];",
                    "PUSHLST 2; PUSHINT 0; PUSHINT 7; INSERT; PUSHINT 1; PUSHSTR \"s\"; INSERT; "
                    "PUSHVAR \"m\"; PUSHSTR \"k\"; INSERT2; POP 1; RETURN 0"},
        ListingCase{"({k: v});",
                    "PUSHMAP 1; PUSHSTR \"k\"; PUSHVAR \"v\"; INSERT; POP 1; RETURN 0"},
        ListingCase{"not a and b;", "PUSHVAR \"a\"; NOT; PUSHVAR \"b\"; AND; POP 1; RETURN 0"}));

// 9223372036854775807 is 2^63 - 1, the largest signed 64-bit integer, so the literal must survive
// without wrapping or rounding. The line with three statements shows that each one drops its own
// value before the next begins.
INSTANTIATE_TEST_SUITE_P(
    Leaves, ExpressionListing,
    testing::Values(ListingCase{"1;", "PUSHINT 1; POP 1; RETURN 0"},
                    ListingCase{"9223372036854775807;",
                                "PUSHINT 9223372036854775807; POP 1; RETURN 0"},
                    ListingCase{"'str';", "PUSHSTR \"str\"; POP 1; RETURN 0"},
                    ListingCase{"x;", "PUSHVAR \"x\"; POP 1; RETURN 0"},
                    ListingCase{"none; true; false;",
                                "PUSHNNE; POP 1; PUSHTRU; POP 1; PUSHFLS; POP 1; RETURN 0"},
                    ListingCase{"2.5;", "PUSHFLT 2.5; POP 1; RETURN 0"}));

// The second operand of CALL equals the number of targets: 1 for x = f(), 3 for a, b.c, d[0] =
// f(). In a chain such as a = b = c the value is pushed once and stored twice, with no POP between
// the stores. For a.b.c = 1 only the last link becomes a store; a.b is read with SELECT to find
// the container.
INSTANTIATE_TEST_SUITE_P(
    Assignments, ExpressionListing,
    testing::Values(
        ListingCase{"a = b = c;", "PUSHVAR \"c\"; ASS \"b\"; ASS \"a\"; POP 1; RETURN 0"},
        ListingCase{"x = f();", "PUSHVAR \"f\"; CALL 0, 1; ASS \"x\"; POP 1; RETURN 0"},
        // Stores run from the rightmost target back, a POP between two.
        ListingCase{"a, b.c, d[0] = f();",
                    "PUSHVAR \"f\"; CALL 0, 3; PUSHVAR \"d\"; PUSHINT 0; INSERT2; POP 1; "
                    "PUSHVAR \"b\"; PUSHSTR \"c\"; INSERT2; POP 1; ASS \"a\"; POP 1; RETURN 0"},
        // A parenthesised tuple among the targets flattens into the same list.
        ListingCase{"a, (b, c) = f(1);",
                    "PUSHINT 1; PUSHVAR \"f\"; CALL 1, 3; ASS \"c\"; POP 1; ASS \"b\"; POP 1; "
                    "ASS \"a\"; POP 1; RETURN 0"},
        // An inner multiple assignment leaves one value for the outer store.
        ListingCase{"x = (a, b = g());",
                    "PUSHVAR \"g\"; CALL 0, 2; ASS \"b\"; POP 1; ASS \"a\"; ASS \"x\"; POP 1; "
                    "RETURN 0"},
        ListingCase{"a.b.c = 1;",
                    "PUSHINT 1; PUSHVAR \"a\"; PUSHSTR \"b\"; SELECT; PUSHSTR \"c\"; INSERT2; "
                    "POP 1; RETURN 0"},
        ListingCase{"a[i + 1] = v;",
                    "PUSHVAR \"v\"; PUSHVAR \"a\"; PUSHVAR \"i\"; PUSHINT 1; ADD; INSERT2; POP 1; "
                    "RETURN 0"}));

// In f(x)(y) the outer argument y is pushed first, since the callee, itself a call, comes after
// the arguments. Maps are parenthesised because a statement that begins with a brace is a block. A
// bare key k is pushed as a string, while (k) is evaluated as a variable. Several subscripts, as
// in a[1, 2], are gathered into one list that serves as the key for a single SELECT.
INSTANTIATE_TEST_SUITE_P(
    CallsAndContainers, ExpressionListing,
    testing::Values(
        ListingCase{"f();", "PUSHVAR \"f\"; CALL 0, 1; POP 1; RETURN 0"},
        ListingCase{"f(x)(y);",
                    "PUSHVAR \"y\"; PUSHVAR \"x\"; PUSHVAR \"f\"; CALL 1, 1; CALL 1, 1; POP 1; "
                    "RETURN 0"},
        ListingCase{"f(g(1), 2);",
                    "PUSHINT 2; PUSHINT 1; PUSHVAR \"g\"; CALL 1, 1; PUSHVAR \"f\"; CALL 2, 1; "
                    "POP 1; RETURN 0"},
        ListingCase{"o.m(1);",
                    "PUSHINT 1; PUSHVAR \"o\"; PUSHSTR \"m\"; SELECT; CALL 1, 1; POP 1; RETURN 0"},
        ListingCase{"[];", "PUSHLST 0; POP 1; RETURN 0"},
        ListingCase{"({});", "PUSHMAP 0; POP 1; RETURN 0"},
        ListingCase{"[[1], x];",
                    "PUSHLST 2; PUSHINT 0; PUSHLST 1; PUSHINT 0; PUSHINT 1; INSERT; INSERT; "
                    "PUSHINT 1; PUSHVAR \"x\"; INSERT; POP 1; RETURN 0"},
        ListingCase{"({(k): 1, 2: [v]});",
                    "PUSHMAP 2; PUSHVAR \"k\"; PUSHINT 1; INSERT; PUSHINT 2; PUSHLST 1; "
                    "PUSHINT 0; PUSHVAR \"v\"; INSERT; INSERT; POP 1; RETURN 0"},
        ListingCase{"a[1, 2];",
                    "PUSHVAR \"a\"; PUSHLST 2; PUSHINT 0; PUSHINT 1; INSERT; PUSHINT 1; "
                    "PUSHINT 2; INSERT; SELECT; POP 1; RETURN 0"},
        ListingCase{"a[i];", "PUSHVAR \"a\"; PUSHVAR \"i\"; SELECT; POP 1; RETURN 0"},
        ListingCase{"a.b;", "PUSHVAR \"a\"; PUSHSTR \"b\"; SELECT; POP 1; RETURN 0"}));

INSTANTIATE_TEST_SUITE_P(
    OperatorNesting, ExpressionListing,
    testing::Values(
        ListingCase{"- -x;", "PUSHVAR \"x\"; NEG; NEG; POP 1; RETURN 0"},
        ListingCase{"-a.b;", "PUSHVAR \"a\"; PUSHSTR \"b\"; SELECT; NEG; POP 1; RETURN 0"},
        ListingCase{"x < y < z;",
                    "PUSHVAR \"x\"; PUSHVAR \"y\"; LSS; PUSHVAR \"z\"; LSS; POP 1; RETURN 0"},
        ListingCase{"a - b - c;",
                    "PUSHVAR \"a\"; PUSHVAR \"b\"; SUB; PUSHVAR \"c\"; SUB; POP 1; RETURN 0"},
        // and / or are not short-circuited: no jump, both operands emitted.
        ListingCase{"a or b and not c;",
                    "PUSHVAR \"a\"; PUSHVAR \"b\"; PUSHVAR \"c\"; NOT; AND; OR; POP 1; RETURN 0"},
        ListingCase{"(a + b) * c;",
                    "PUSHVAR \"a\"; PUSHVAR \"b\"; ADD; PUSHVAR \"c\"; MUL; POP 1; RETURN 0"}));

// ---------------------------------------------------------------------------
// Every operator kind, with the operator instruction's span (the record's).

struct OperatorCase {
    // The operator as written in the source; its length also determines the expected spans.
    const char *token;
    const char *opcode;
    // Separates the two meanings of "+" and "-": POS and NEG before one operand, ADD and SUB
    // between two.
    bool unary;
};

std::ostream &operator<<(std::ostream &os, const OperatorCase &c)
{
    // The prefix keeps unary "+" and binary "+" apart in the test output.
    return os << (c.unary ? "prefix " : "") << c.token;
}

class OperatorOpcode : public testing::TestWithParam<OperatorCase> {};

TEST_P(OperatorOpcode, EmitsOperandsThenOpcode)
{
    const OperatorCase &c = GetParam();
    // Every expected offset follows from the token's length n, so one formula serves operators of
    // one, two and three characters.
    int n = static_cast<int>(std::strlen(c.token));
    std::string source, listing, spans;
    if (c.unary) {
        // The space keeps a word operator apart from its operand: "not a" must not run together
        // into one identifier.
        source = std::string(c.token) + " a;";
        listing = std::string("PUSHVAR \"a\"; ") + c.opcode + "; POP 1; RETURN 0";
        // For "not a;" n is 3, which gives 4:1 for a, 0:5 for the whole operation, 0:0 for the POP
        // and 6:0 for the RETURN, an empty span at the end of the text.
        spans = std::to_string(n + 1) + ":1 0:" + std::to_string(n + 2) + " 0:0 " +
                std::to_string(n + 3) + ":0";
    } else {
        source = std::string("a ") + c.token + " b;";
        listing = std::string("PUSHVAR \"a\"; PUSHVAR \"b\"; ") + c.opcode + "; POP 1; RETURN 0";
        // For "a <= b;" n is 2: a is 0:1, b is 5:1, the operator covers 0:6, the POP is 0:0 and
        // the RETURN 7:0.
        spans = "0:1 " + std::to_string(n + 3) + ":1 0:" + std::to_string(n + 4) + " 0:0 " +
                std::to_string(n + 5) + ":0";
    }
    Compiled out = CompileText(source);
    ASSERT_TRUE(out.parsed) << out.parse_error;
    ASSERT_NE(out.exe, nullptr) << out.message;
    EXPECT_EQ(ListingOf(out.exe.get()), listing);
    EXPECT_EQ(SpansOf(out.exe.get()), spans);
}

INSTANTIATE_TEST_SUITE_P(
    AllOperators, OperatorOpcode,
    testing::Values(OperatorCase{"+", "POS", true}, OperatorCase{"-", "NEG", true},
                    OperatorCase{"not", "NOT", true}, OperatorCase{"+", "ADD", false},
                    OperatorCase{"-", "SUB", false}, OperatorCase{"*", "MUL", false},
                    OperatorCase{"/", "DIV", false}, OperatorCase{"==", "EQL", false},
                    OperatorCase{"!=", "NQL", false}, OperatorCase{"<", "LSS", false},
                    OperatorCase{"<=", "LEQ", false}, OperatorCase{">", "GRT", false},
                    OperatorCase{">=", "GEQ", false}, OperatorCase{"and", "AND", false},
                    OperatorCase{"or", "OR", false}));

// ---------------------------------------------------------------------------
// Spans of expression instructions.

struct SpanCase {
    const char *source;
    // One offset:length pair for each instruction, in program order and separated by spaces.
    const char *spans;
};

std::ostream &operator<<(std::ostream &os, const SpanCase &c)
{
    return os << c.source;
}

class ExpressionSpans : public testing::TestWithParam<SpanCase> {};

TEST_P(ExpressionSpans, CarryRecordSpans)
{
    Compiled out = CompileText(GetParam().source);
    ASSERT_TRUE(out.parsed) << out.parse_error;
    ASSERT_NE(out.exe, nullptr) << out.message;
    // The listing is printed on failure so that each span can be matched with its instruction.
    EXPECT_EQ(SpansOf(out.exe.get()), GetParam().spans) << ListingOf(out.exe.get());
}

// In x = 1 + 2 * y the pushes take 4:1, 8:1 and 12:1, MUL covers "2 * y" as 8:5 and ADD covers "1
// + 2 * y" as 4:9. Parentheses around an expression are not part of its record, so the map in ({k:
// v}) begins at offset 1 and so does the statement's POP.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpressionSpans,
    testing::Values(
        // operators: their record; ASS: the target; statement POP: offset only
        SpanCase{"x = 1 + 2 * y;", "4:1 8:1 12:1 8:5 4:9 0:1 0:0 14:0"},
        // CALL: from "(" to ")", the callee not included; so the call
        // statement, and with it its POP, begins at the "("
        SpanCase{"f(a, b);", "5:1 2:1 0:1 1:6 1:0 8:0"},
        // the POP between two stores sits at the assignment's offset (5)
        SpanCase{"x = (a, b = g());", "12:1 13:2 8:1 5:0 5:1 0:1 0:0 17:0"},
        // list: PUSHINT i and INSERT take the item's span; INSERT2 the target's
        SpanCase{"m.k = [7, \"s\"];", "6:8 7:1 7:1 7:1 10:3 10:3 10:3 0:1 2:1 0:3 0:0 15:0"},
        // map: INSERT takes the value's span
        SpanCase{"({k: v});", "1:6 2:1 5:1 5:1 1:0 9:0"},
        SpanCase{"not a and b;", "4:1 0:5 10:1 0:11 0:0 12:0"},
        SpanCase{"a[1, 2];", "0:1 1:6 2:1 2:1 2:1 5:1 5:1 5:1 0:7 0:0 8:0"}));

// ---------------------------------------------------------------------------
// Literal operands that a listing cannot show exactly.

TEST(ExpressionOperands, FloatLiteralKeepsItsBits)
{
    // 0.1 has no exact binary form, so the exact comparison below fails if the literal is
    // converted even one bit differently from the C++ constant. 1.5 is exactly representable.
    Compiled out = CompileText("0.1; 1.5;");
    ASSERT_NE(out.exe, nullptr) << out.parse_error << out.message;
    Operand op[MAX_OPS];
    int opcode = 0;
    // This count works both ways: it goes in as the capacity of op and comes back as the number of
    // operands fetched.
    int opc = MAX_OPS;
    ASSERT_TRUE(Executable_Fetch(out.exe.get(), 0, &opcode, op, &opc));
    EXPECT_EQ(opcode, PUSHFLT);
    ASSERT_EQ(opc, 1);
    EXPECT_EQ(op[0].type, OPTP_FLOAT);
    EXPECT_EQ(op[0].as_float, 0.1);
    // The first fetch left 1 here, so the capacity has to be restored before the variable is used
    // again.
    opc = MAX_OPS;
    // Index 2 is the second literal, because index 1 holds the POP that ends the first statement.
    ASSERT_TRUE(Executable_Fetch(out.exe.get(), 2, &opcode, op, &opc));
    EXPECT_EQ(op[0].as_float, 1.5);
}

TEST(ExpressionOperands, StringLiteralIsCopiedDecoded)
{
    // After C++ has read its own escapes, the program still contains a backslash before the inner
    // quote and before the t. The operand must hold the decoded characters, a plain quote and a
    // tab.
    Compiled out = CompileText("\"a\\\"b\\tc\";");
    ASSERT_NE(out.exe, nullptr) << out.parse_error << out.message;
    Operand op[MAX_OPS];
    int opc = MAX_OPS;
    ASSERT_TRUE(Executable_Fetch(out.exe.get(), 0, nullptr, op, &opc));
    ASSERT_EQ(opc, 1);
    EXPECT_STREQ(op[0].as_string, "a\"b\tc");
}

// ---------------------------------------------------------------------------
// The 32-entry target buffer.

// "t0, t1, ..., t<n-1>"
std::string Names(int n)
{
    std::string out;
    // The separator precedes every name but the first, so Names(3) gives "t0, t1, t2" and Names(0)
    // an empty string.
    for (int i = 0; i < n; i++) out += (i ? ", t" : "t") + std::to_string(i);
    return out;
}

TEST(AssignmentTargets, ThirtyTwoTargetsTakeAllResultsOfTheCall)
{
    Compiled out = CompileText(Names(32) + " = f();");
    ASSERT_NE(out.exe, nullptr) << out.parse_error << out.message;
    std::string expected = "PUSHVAR \"f\"; CALL 0, 32";
    // Counts down because the stores run from the rightmost target, t31, back to t0. The POP after
    // t0 is the one that ends the statement, so every store is followed by the same text.
    for (int i = 31; i >= 0; i--) expected += "; ASS \"t" + std::to_string(i) + "\"; POP 1";
    expected += "; RETURN 0";
    EXPECT_EQ(ListingOf(out.exe.get()), expected);
}

// One target more than the buffer holds. The text still parses, so the limit is found by the code
// generator, which returns no executable.
TEST(AssignmentTargets, ThirtyThreeTargetsOverflowTheBuffer)
{
    Compiled out = CompileText(Names(33) + " = f();");
    ASSERT_TRUE(out.parsed) << out.parse_error;
    EXPECT_EQ(out.exe, nullptr);
    EXPECT_EQ(out.message, "Static buffer is too small");
    // The limit is reported as an error in the program, unlike exhausted memory, which sets the
    // internal flag.
    EXPECT_FALSE(out.internal);
}

}  // namespace
