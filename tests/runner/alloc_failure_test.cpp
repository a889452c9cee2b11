// The runner when the heap runs out: the messages of its own that name the
// failure, and nothing left allocated whichever allocation is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "runner_harness.h"
#include "failing_heap.h"
#include "test/runner.h"

using namespace velk;

namespace {

using velk_test::ErrorLine;

const std::string PASSING =
    velk_test::TestCaseText("x = 1;", "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0");

// The test-case file as a Source, made before any refusal starts.
Source *PassingFile()
{
    Error error;
    Error_Init(&error);
    return Source_FromString("case", PASSING.data(), static_cast<int>(PASSING.size()), &error);
}

struct RefusalCase {
    long allowed;     // allocations that succeed before the refusals start
    std::string err;  // what the test then writes to standard error
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.allowed << " granted";
}

class FirstAllocations : public testing::TestWithParam<RefusalCase> {};

// The splitter makes the two sections first, then build makes its arena.
TEST_P(FirstAllocations, AreReportedWithTheirOwnMessage)
{
    Source *file = PassingFile();
    ASSERT_NE(file, nullptr);
    long live = FailingHeap_Live();
    velk_test::StderrCapture capture;
    int result;
    {
        HeapRefusal refusal(GetParam().allowed);
        result = runTestSource(file);
    }
    EXPECT_EQ(capture.Take(), GetParam().err);
    EXPECT_EQ(result, TEST_ABORTED);
    EXPECT_EQ(FailingHeap_Live(), live);
    Source_Free(file);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FirstAllocations,
    testing::Values(
        // A section Source that cannot be made is printed with a null stage.
        RefusalCase{0, ErrorLine("Error", "No memory.")},
        RefusalCase{1, ErrorLine("Error", "No memory.")},
        RefusalCase{2, ErrorLine("Internal Error",
                                 "Couldn't allocate bump-pointer allocator to hold the AST.")}));

TEST(AllocationFailure, EveryRefusalAbortsTheTestAndLeaksNothing)
{
    Source *file = PassingFile();
    ASSERT_NE(file, nullptr);
    long live = FailingHeap_Live();
    int result = TEST_ABORTED;
    long allowed = 0;
    for (; result == TEST_ABORTED && allowed < 1000; allowed++) {
        velk_test::StderrCapture capture;
        {
            HeapRefusal refusal(allowed);
            result = runTestSource(file);
        }
        std::string err = capture.Take();
        EXPECT_EQ(FailingHeap_Live(), live) << "with " << allowed << " allocations";
        if (result == TEST_ABORTED) {
            // One error line, and it is about memory.
            bool about_memory = err.ends_with(" :: No memory.\n") ||
                                err.ends_with(" :: Out of memory.\n") ||
                                err.ends_with(
                                    " :: Couldn't allocate bump-pointer allocator to "
                                    "hold the AST.\n");
            EXPECT_TRUE(about_memory) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
    }
    EXPECT_EQ(result, TEST_PASSED) << "still aborted with " << allowed << " allocations";
    Source_Free(file);
}

}  // namespace
