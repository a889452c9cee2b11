// Contract violations of the foundation modules: each stops the program with
// an assertion that quotes the broken condition exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <functional>
#include <string>

#include "velk/utils/bpalloc.h"
#include "velk/utils/bucketlist.h"
#include "velk/utils/error.h"
#include "velk/utils/promise.h"
#include "velk/utils/source.h"

using namespace velk;
using velk::detail::default_fn_free;
using velk::detail::default_fn_malloc;

namespace {

struct ContractCase {
    const char *name;
    std::function<void()> violate;
    const char *condition;  // as the assertion prints it
};

void PrintTo(const ContractCase &c, std::ostream *os)
{
    *os << c.name;
}

// The condition as a regular expression that matches it literally, followed
// by the opening of the assertion's "(file:line, function)" part, so that a
// condition that merely begins with the expected text does not match.
std::string LiteralPattern(const std::string &condition)
{
    std::string out = "Assertion failed: ";
    for (char c : condition) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out + " \\(";
}

// Keeps a null format out of the compiler's sight, which would warn about it.
const char *volatile no_format = nullptr;

// A wide text that the default locale cannot convert, so that formatting it
// with %ls fails.
const wchar_t unconvertible[] = {0xe9, 0};

BPAlloc *Arena()
{
    BPAlloc *alloc = BPAlloc_Init(-1);
    EXPECT_NE(alloc, nullptr);
    return alloc;
}

void Report(const char *file, const char *func, int line, const char *fmt)
{
    Error err;
    Error_Init(&err);
    // The unused argument keeps the compilers from asking for a literal format.
    _Error_Report(&err, false, file, func, line, fmt, 0);
}

class Contract : public testing::TestWithParam<ContractCase> {};

TEST_P(Contract, StopsWithTheConditionText)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(GetParam().violate(), LiteralPattern(GetParam().condition));
}

// The assertion names the library's file by its path in the repository,
// never by where the tree was built (an inline check of a header included
// through the velk/ prefix too).
TEST(ContractPlace, NamesTheFileByItsRepositoryPath)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(Source_FromFile(nullptr, nullptr),
                 "Assertion failed: [^\n]* \\(src/lib/utils/source\\.cpp:[0-9]+, ");
    EXPECT_DEATH(BPAlloc_Malloc(nullptr, 8),
                 "Assertion failed: alloc != NULL \\(src/lib/utils/bpalloc\\.h:[0-9]+, ");
}

int context = 0;

INSTANTIATE_TEST_SUITE_P(
    Foundation, Contract,
    testing::Values(
        ContractCase{"ReportIntoNoRecord",
                     [] { _Error_Report(nullptr, false, __FILE__, "contract", 1, "x"); }, "err"},
        ContractCase{"ReportWithoutFile", [] { Report(nullptr, "contract", 1, "x"); }, "file"},
        ContractCase{"ReportWithoutFunction", [] { Report(__FILE__, nullptr, 1, "x"); }, "func"},
        ContractCase{"ReportWithoutFormat", [] { Report(__FILE__, "contract", 1, no_format); },
                     "fmt"},
        ContractCase{"FormattingFails",
                     [] {
                         Error err;
                         Error_Init(&err);
                         _Error_Report(&err, false, __FILE__, "contract", 1, "%ls", unconvertible);
                     },
                     "p > -1"},
        ContractCase{"ArenaInNoMemory",
                     [] { BPAlloc_Init3(nullptr, 256, -1, nullptr, nullptr, nullptr); },
                     "mem != NULL"},
        ContractCase{"ArenaInNegativeMemory",
                     [] {
                         alignas(8) static char mem[256];
                         BPAlloc_Init3(mem, -1, -1, nullptr, nullptr, nullptr);
                     },
                     "mem_size >= 0"},
        ContractCase{"FreeingNoArena", [] { BPAlloc_Free(nullptr); }, "alloc != NULL"},
        ContractCase{"HeapHookNegativeSize", [] { default_fn_malloc(nullptr, -1); }, "size >= 0"},
        ContractCase{"HeapFreeHookWithAContext", [] { default_fn_free(&context, nullptr); },
                     "userp == NULL"},
        ContractCase{"ListInNoArena", [] { BucketList_New(nullptr); }, "alloc != NULL"},
        ContractCase{"AppendToNoList", [] { BucketList_Append(nullptr, "x", 1); }, "blist != NULL"},
        ContractCase{"BlockOfNegativeSize",
                     [] { BucketList_Append2(BucketList_New(Arena()), nullptr, -1); }, "size >= 0"},
        ContractCase{"CopyToNowhere", [] { BucketList_Copy(BucketList_New(Arena()), nullptr, 0); },
                     "dest != NULL"},
        ContractCase{"LoadNoPath",
                     [] {
                         Error err;
                         Error_Init(&err);
                         Source_FromFile(nullptr, &err);
                     },
                     "file != NULL"},
        ContractCase{"MoreFreesThanReferences",
                     [] {
                         char body[] = "";
                         Source s = {nullptr, body, 0, 0};
                         Source_Free(&s);
                     },
                     "s->refs >= 0"},
        ContractCase{"PromiseInNoArena", [] { Promise_New(nullptr, 8); }, "alloc != NULL"},
        ContractCase{"PromiseOfNegativeSize", [] { Promise_New(Arena(), -1); }, "size >= 0"},
        ContractCase{"ResolveWithNegativeSize",
                     [] { Promise_Resolve(Promise_New(Arena(), 8), nullptr, -1); }, "size >= 0"},
        ContractCase{"SubscribeToNoPromise",
                     [] {
                         int64_t dest;
                         Promise_Subscribe(nullptr, &dest);
                     },
                     "promise != NULL"},
        ContractCase{"SubscribeNoDestination",
                     [] { Promise_Subscribe2(Promise_New(Arena(), 8), nullptr, nullptr, nullptr); },
                     "dest != NULL"}),
    [](const testing::TestParamInfo<ContractCase> &info) { return std::string(info.param.name); });

}  // namespace
