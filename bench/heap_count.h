#pragma once
// Bench builds link heap_count.cpp in place of the library's heap.cpp: every
// library heap block is counted, and the peak of live bytes is kept.
#include <cstdint>

struct HeapCounts {
    int64_t calls;       // Heap_Malloc calls that succeeded
    int64_t live_bytes;  // bytes handed out and not yet given back
    int64_t peak_bytes;  // largest live_bytes seen
};

HeapCounts HeapCount_Get();
// Starts a new measurement: calls and peak from now on (live bytes stay).
void HeapCount_Reset();
