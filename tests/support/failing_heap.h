#pragma once
// Test programs that link velk_failing_heap get these definitions of
// Heap_Malloc and Heap_Free in place of the library's (heap.cpp then stays
// out of the link). They count every call and every block still held, and
// refuse the allocations an armed countdown picks. The state lives in the
// test program, never in the library.
#include <ostream>

// How a countdown refuses.
enum class Refusal {
    Once,        // only the n-th allocation fails
    FromThenOn,  // the n-th and every later allocation fail
};

// Prints the refusal by name in parameterised test names.
inline void PrintTo(Refusal refusal, std::ostream *os)
{
    *os << (refusal == Refusal::Once ? "once" : "from then on");
}

// Arms the countdown: counting from now, allocation number n (1 for the
// next) is refused, and with Refusal::FromThenOn every one after it too.
void FailingHeap_Arm(long n, Refusal refusal);
// Lets every allocation succeed again.
void FailingHeap_Disarm();
// Lets the next n allocations succeed and refuses every later one; a
// negative n lifts the limit.
void FailingHeap_RefuseAfter(long n);
// Allocations asked for since the last arming.
long FailingHeap_Calls();
// Allocations refused since the last arming.
long FailingHeap_Refused();
// Heap blocks handed out and not given back yet (a test holds far fewer
// than an int counts).
int FailingHeap_Live();

// Disarms when the scope ends, whatever the test did in between.
struct ArmedHeap {
    ArmedHeap(long n, Refusal refusal) { FailingHeap_Arm(n, refusal); }
    ~ArmedHeap() { FailingHeap_Disarm(); }
    ArmedHeap(const ArmedHeap &) = delete;
    ArmedHeap &operator=(const ArmedHeap &) = delete;
};

// Refuses the heap after n more allocations until the end of the scope.
struct HeapRefusal {
    explicit HeapRefusal(long n) { FailingHeap_RefuseAfter(n); }
    ~HeapRefusal() { FailingHeap_Disarm(); }
    HeapRefusal(const HeapRefusal &) = delete;
    HeapRefusal &operator=(const HeapRefusal &) = delete;
};
