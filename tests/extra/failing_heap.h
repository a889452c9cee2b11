#pragma once
// The allocation-failure tests link their own Heap_Malloc and Heap_Free
// (failing_heap.cpp) in place of the library's, so the library's heap.cpp
// stays out of the link. They count every call and refuse the one that an
// armed countdown picks. The state lives here, in the test program.

// How a countdown refuses.
enum class Refusal {
    Once,        // only the n-th allocation fails
    FromThenOn,  // the n-th and every later allocation fail
};

// Arms the countdown: counting from now, allocation number n (1 for the
// next) is refused, and with Refusal::FromThenOn every one after it too.
void FailingHeap_Arm(long n, Refusal refusal);
// Lets every allocation succeed again.
void FailingHeap_Disarm();
// Allocations asked for since the last arming.
long FailingHeap_Calls();
// Allocations refused since the last arming.
long FailingHeap_Refused();
// Heap blocks handed out and not given back yet.
long FailingHeap_Live();

// Disarms when the scope ends, whatever the test did in between.
struct ArmedHeap {
    ArmedHeap(long n, Refusal refusal) { FailingHeap_Arm(n, refusal); }
    ~ArmedHeap() { FailingHeap_Disarm(); }
    ArmedHeap(const ArmedHeap &) = delete;
    ArmedHeap &operator=(const ArmedHeap &) = delete;
};
