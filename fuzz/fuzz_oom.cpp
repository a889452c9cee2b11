// Fuzz target: the whole per-test pipeline with one heap allocation refused.
// The first input byte picks the allocation (its value plus one) and how it
// is refused (its top bit: that one only, or that one and all after it); the
// rest is the test-case file. A run with a refused allocation must give the
// verdict of the run without one, or be aborted, and must leave no heap
// block behind. The heap is the tests' failing heap
// (tests/support/failing_heap.h), linked in place of the library's.
#include <cstdint>

#include "failing_heap.h"
#include "fuzz_support.h"
#include "test/case_pipeline.h"

using namespace velk;

namespace {

TestResult verdict_of(Source *file)
{
    CaseResult result;
    CasePipeline_RunSource(file, &result);
    TestResult verdict = result.verdict;
    CaseResult_Release(&result);
    return verdict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > FUZZ_MAX_INPUT) return 0;
    long refused_at = (data[0] & 0x7f) + 1;
    Refusal refusal = (data[0] & 0x80) != 0 ? Refusal::FromThenOn : Refusal::Once;

    Source *file = FuzzSource("<fuzz>", data + 1, size - 1);
    long live = FailingHeap_Live();
    TestResult verdict = verdict_of(file);
    FUZZ_CHECK(FailingHeap_Live() == live);

    TestResult result;
    long refused;
    {
        ArmedHeap armed(refused_at, refusal);
        result = verdict_of(file);
        refused = FailingHeap_Refused();
    }
    FUZZ_CHECK(FailingHeap_Live() == live);
    FUZZ_CHECK(result == verdict || (refused > 0 && result == TEST_ABORTED));
    Source_Free(file);
    return 0;
}
