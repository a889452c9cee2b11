// Linked into velk-test-counting only: prints the library's heap counts when
// the runner exits, so that allocations per test can be read off a suite run.
#include <cstdio>

#include "heap_count.h"

__attribute__((destructor)) static void report_heap_counts()
{
    HeapCounts counts = HeapCount_Get();
    fprintf(stderr, "heap: calls=%lld peak_bytes=%lld live_bytes=%lld\n",
            static_cast<long long>(counts.calls), static_cast<long long>(counts.peak_bytes),
            static_cast<long long>(counts.live_bytes));
}
