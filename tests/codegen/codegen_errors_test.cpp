// Compile errors: every message of the code generator with its internal
// flag, the first error winning, and exhausted memory at every allocation
// compile makes (arena objects and heap blocks alike).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "codegen.h"
#include "foundation.h"
#include "failing_heap.h"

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
    for (CompileArena arena : {CompileArena::Shared, CompileArena::Own}) {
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

TEST(CompileMemory, OwnArenaIsReleasedOnEveryWayOut)
{
    Tree tree(kEveryJump);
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

}  // namespace
