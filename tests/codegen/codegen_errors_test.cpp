// Compile errors: every message of the code generator with its internal
// flag, the first error winning, and exhausted memory at every allocation
// compile makes (arena objects and heap blocks alike).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "codegen.h"
#include "foundation.h"
#include "failing_heap.h"

using namespace velk;

namespace {

struct ErrorCase {
    const char *source;
    const char *message;
};

std::ostream &operator<<(std::ostream &os, const ErrorCase &c)
{
    return os << c.source;
}

class CompileError : public testing::TestWithParam<ErrorCase> {};

TEST_P(CompileError, ReportsMessageOnce)
{
    for (CompileArena arena : {CompileArena::Shared, CompileArena::Own, CompileArena::Apart}) {
        Compiled out = CompileText(GetParam().source, arena);
        ASSERT_TRUE(out.parsed) << out.parse_error;
        EXPECT_EQ(out.exe, nullptr) << ListingOf(out.exe.get());
        EXPECT_EQ(out.message, GetParam().message);
        EXPECT_FALSE(out.internal);
    }
}

constexpr const char *kTuple = "Tuple outside of assignment or return statement";
constexpr const char *kNotAssignable = "Assigning to something that it can't be assigned to";
constexpr const char *kBreak = "Break not inside a loop";

INSTANTIATE_TEST_SUITE_P(
    Tuples, CompileError,
    testing::Values(ErrorCase{"x = 1, 2;", kTuple}, ErrorCase{"f((a, b));", kTuple},
                    ErrorCase{"(a, b);", kTuple}, ErrorCase{"if a, b: x;", kTuple},
                    ErrorCase{"while a, b: x;", kTuple}, ErrorCase{"do x; while a, b;", kTuple},
                    ErrorCase{"return [(1, 2)];", kTuple}, ErrorCase{"a[(1, 2)];", kTuple},
                    // the value is emitted before any target is looked at
                    ErrorCase{"1 = (a, b);", kTuple}));

INSTANTIATE_TEST_SUITE_P(
    Assignments, CompileError,
    testing::Values(ErrorCase{"a, b = 1, 2;", "Assigning to 2 variables only 1 value"},
                    ErrorCase{"a, b = c;", "Assigning to 2 variables only 1 value"},
                    ErrorCase{"a, b, c = [1];", "Assigning to 3 variables only 1 value"},
                    ErrorCase{"a, b = x = f();", "Assigning to 2 variables only 1 value"},
                    ErrorCase{"1, 2 = 3, 4;", "Assigning to 2 variables only 1 value"},
                    ErrorCase{"1 = x;", kNotAssignable}, ErrorCase{"f() = x;", kNotAssignable},
                    ErrorCase{"a + b = 1;", kNotAssignable}, ErrorCase{"[a] = x;", kNotAssignable},
                    ErrorCase{"a, 1 = f();", kNotAssignable},
                    // found only after the store into a
                    ErrorCase{"1, a = f();", kNotAssignable}));

INSTANTIATE_TEST_SUITE_P(
    Breaks, CompileError,
    testing::Values(ErrorCase{"break;", kBreak}, ErrorCase{"if a: break;", kBreak},
                    ErrorCase{"while a: x; break;", kBreak},
                    // a function body starts outside every loop
                    ErrorCase{"while a: fun f() break;", kBreak},
                    ErrorCase{"do fun f() { while a: x; break; } while b;", kBreak}));

INSTANTIATE_TEST_SUITE_P(FirstErrorWins, CompileError,
                         testing::Values(ErrorCase{"x = (1, 2); break;", kTuple},
                                         ErrorCase{"while a: { break; } break; a, b = c;",
                                                   kBreak}));

// ---------------------------------------------------------------------------
// Exhausted memory.

// A program that makes every kind of jump promise and a string operand.
constexpr const char *kEveryJump =
    "fun f(a) { if a: x; if a: y; else z; while a: break; do a; while a; return a, 'z'; }";

// A parsed tree that lives until the end of the scope.
struct Tree {
    Source *src = nullptr;
    BPAlloc *alloc = nullptr;
    AST *ast = nullptr;

    explicit Tree(const std::string &text)
    {
        Error error;
        Error_Init(&error);
        src = Source_FromString("<input>", text.data(), static_cast<int>(text.size()), &error);
        alloc = BPAlloc_Init(-1);
        if (src != nullptr && alloc != nullptr) ast = parse(src, alloc, &error);
        EXPECT_NE(ast, nullptr) << (error.occurred ? error.message : "");
        Error_Free(&error);
    }
    ~Tree()
    {
        if (alloc) BPAlloc_Free(alloc);
        if (src) Source_Free(src);
    }
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;
};

TEST(CompileMemory, EveryRefusedArenaAllocationIsOneInternalReport)
{
    Tree tree(kEveryJump);
    ASSERT_NE(tree.ast, nullptr);
    Error ref_error;
    Error_Init(&ref_error);
    ExePtr reference(compile(tree.ast, nullptr, &ref_error));
    Error_Free(&ref_error);
    ASSERT_NE(reference, nullptr);

    int failures = 0;
    for (int k = 1;; k++) {
        ASSERT_LT(k, 10000) << "compile never succeeded";
        ArenaHooks hooks;
        ArenaPtr arena(OneChunkPerObjectArena(&hooks));
        ASSERT_NE(arena, nullptr);
        hooks.refuse_from = hooks.calls + k;  // the k-th allocation of compile fails
        Error error;
        Error_Init(&error);
        ExePtr exe(compile(tree.ast, arena.get(), &error));
        if (exe != nullptr) {
            EXPECT_FALSE(error.occurred);
            EXPECT_EQ(ListingOf(exe.get()), ListingOf(reference.get()));
            Error_Free(&error);
            break;
        }
        failures++;
        EXPECT_TRUE(error.occurred) << "allocation " << k;
        EXPECT_STREQ(error.message, "No memory") << "allocation " << k;
        EXPECT_TRUE(error.internal) << "allocation " << k;
        Error_Free(&error);
    }
    // The builder, its lists, several chunks of code and data, a promise for
    // each jump target and a subscriber for each forward jump.
    EXPECT_GT(failures, 15);
}

// Chains longer than the walks keep in their frames: a spine of twelve
// links and an else-if chain of six, whose buffers move to the heap.
constexpr const char *kLongChains =
    "x = a.b.c.d.e.f.g.h.i.j.k(1) + 2; if a: x; else if b: y; else if c: z; else if d: w; "
    "else if e: v; else if f: u; else t;";

class CompileHeap : public testing::TestWithParam<const char *> {};

TEST_P(CompileHeap, OwnArenaIsReleasedOnEveryWayOut)
{
    Tree tree(GetParam());
    ASSERT_NE(tree.ast, nullptr);
    int failures = 0;
    for (int n = 0;; n++) {
        ASSERT_LT(n, 1000) << "compile never succeeded";
        int live = FailingHeap_Live();
        Error error;
        Error_Init(&error);
        Executable *exe;
        {
            HeapRefusal refusal(n);
            exe = compile(tree.ast, nullptr, &error);
        }
        if (exe != nullptr) {
            EXPECT_FALSE(error.occurred);
            EXPECT_EQ(FailingHeap_Live(), live + 1) << "only the executable stays";
            Executable_Free(exe);
            EXPECT_EQ(FailingHeap_Live(), live);
            Error_Free(&error);
            break;
        }
        failures++;
        EXPECT_STREQ(error.message, "No memory") << "after " << n << " heap blocks";
        EXPECT_TRUE(error.internal);
        EXPECT_EQ(FailingHeap_Live(), live) << "after " << n << " heap blocks";
        Error_Free(&error);
    }
    // At least the arena itself and the executable's block were refused.
    EXPECT_GE(failures, 2);
}

INSTANTIATE_TEST_SUITE_P(Programs, CompileHeap, testing::Values(kEveryJump, kLongChains));

// compile_source with its three arenas apart: a refused heap block at any
// point (an arena, a chunk of the tokens, of the tree or of the builder,
// the executable) is one internal report, of the half that was running,
// and every arena is released whichever stage stopped, the tokens' after
// the tree is built included. A text of many chunks, so that each arena
// takes some.
TEST(CompileSourceApart, EveryRefusedHeapBlockIsOneReportAndLeavesNothing)
{
    std::string text;
    for (int i = 0; i < 60; i++) text += kEveryJump;
    Source *src = InputSource(text);
    ASSERT_NE(src, nullptr);
    int failures = 0;
    bool generated_failed = false;
    for (int n = 0;; n++) {
        ASSERT_LT(n, 10000) << "compile_source never succeeded";
        int live = FailingHeap_Live();
        Error error;
        Error_Init(&error);
        CompileStep failed = CompileStep_NONE;
        Executable *exe;
        {
            HeapRefusal refusal(n);
            exe = velk_internal::compile_source_in_arenas(src, true, &failed, &error);
        }
        if (exe != nullptr) {
            EXPECT_FALSE(error.occurred);
            EXPECT_EQ(failed, CompileStep_NONE);
            EXPECT_EQ(FailingHeap_Live(), live + 1) << "only the executable stays";
            Executable_Free(exe);
            Error_Free(&error);
            break;
        }
        failures++;
        generated_failed = generated_failed || failed == CompileStep_GENERATE;
        EXPECT_TRUE(error.internal) << "after " << n << " heap blocks";
        EXPECT_TRUE(std::string(error.message) == "No memory" ||
                    std::string(error.message) ==
                        "Couldn't allocate bump-pointer allocator to hold the AST")
            << error.message;
        EXPECT_NE(failed, CompileStep_NONE);
        EXPECT_EQ(FailingHeap_Live(), live) << "after " << n << " heap blocks";
        Error_Free(&error);
    }
    EXPECT_TRUE(generated_failed) << "no refusal reached the code generator";
    EXPECT_GT(failures, 20);
    Source_Free(src);
}

// The parser's else-if links move to the heap past four: refusing each heap
// block in turn gives one internal report and leaves no block behind.
TEST(ParseHeap, LongElseIfChainIsReleasedOnEveryWayOut)
{
    const std::string text = kLongChains;
    int failures = 0;
    for (int n = 0;; n++) {
        ASSERT_LT(n, 1000) << "parse never succeeded";
        int live = FailingHeap_Live();
        Error error;
        Error_Init(&error);
        Source *src =
            Source_FromString("<input>", text.data(), static_cast<int>(text.size()), &error);
        ASSERT_NE(src, nullptr);
        AST *ast = nullptr;
        BPAlloc *alloc = nullptr;
        {
            HeapRefusal refusal(n);
            alloc = BPAlloc_Init(-1);
            if (alloc != nullptr) ast = parse(src, alloc, &error);
        }
        if (alloc != nullptr) BPAlloc_Free(alloc);
        Source_Free(src);
        EXPECT_EQ(FailingHeap_Live(), live) << "after " << n << " heap blocks";
        if (ast != nullptr) {
            EXPECT_FALSE(error.occurred);
            Error_Free(&error);
            break;
        }
        failures++;
        if (alloc != nullptr) {
            EXPECT_STREQ(error.message, "No memory") << "after " << n << " heap blocks";
            EXPECT_TRUE(error.internal);
        }
        Error_Free(&error);
    }
    // The arena's chunk and the links' block.
    EXPECT_GE(failures, 2);
}

}  // namespace

namespace {

// n copies of item, separated by ", ".
std::string Items(const std::string &item, int n)
{
    std::string out = item;
    for (int i = 1; i < n; i++) out += ", " + item;
    return out;
}

// Every report of the code generator names the span of the record it
// could not compile.
struct PlacedCompileError {
    std::string source;
    const char *message;
    int offset;
    int length;
};

std::ostream &operator<<(std::ostream &os, const PlacedCompileError &c)
{
    return os << c.source.substr(0, 60);
}

class CompileErrorPlace : public testing::TestWithParam<PlacedCompileError> {};

TEST_P(CompileErrorPlace, NamesTheRecordsSpan)
{
    const PlacedCompileError &c = GetParam();
    Error error;
    Error_Init(&error);
    Source *src =
        Source_FromString("<input>", c.source.data(), static_cast<int>(c.source.size()), &error);
    ASSERT_NE(src, nullptr);
    BPAlloc *alloc = BPAlloc_Init(-1);
    ASSERT_NE(alloc, nullptr);
    AST *ast = parse(src, alloc, &error);
    ASSERT_NE(ast, nullptr) << error.message;
    ExePtr exe(compile(ast, alloc, &error));
    EXPECT_EQ(exe, nullptr);
    EXPECT_STREQ(error.message, c.message);
    EXPECT_EQ(error.pos_offset, c.offset);
    EXPECT_EQ(error.pos_length, c.length);
    Error_Free(&error);
    BPAlloc_Free(alloc);
    Source_Free(src);
}

INSTANTIATE_TEST_SUITE_P(
    EveryMessage, CompileErrorPlace,
    testing::Values(PlacedCompileError{"x = (a, b);", kTuple, 5, 4},
                    PlacedCompileError{"y; 1 = x;", kNotAssignable, 3, 1},
                    // A call's span is its argument list.
                    PlacedCompileError{"a, f() = g();", kNotAssignable, 4, 2},
                    PlacedCompileError{"a, b = 1;", "Assigning to 2 variables only 1 value", 7, 1},
                    PlacedCompileError{"while a: { x; }\nbreak;", kBreak, 16, 5},
                    PlacedCompileError{"x = 1;\n" + Items("a", 33) + " = f();",
                                       "Static buffer is too small", 7, 97},
                    PlacedCompileError{"return " + Items("1", 33) + ";",
                                       "Static buffer is too small", 7, 97}));

}  // namespace
