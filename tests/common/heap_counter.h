#pragma once
// tests_common links its own Heap_Malloc / Heap_Free (heap_counter.cpp) in
// place of the library's, to count live heap blocks and refuse allocations.

// Heap blocks handed out and not yet given back.
int HeapCounter_Live();
// Makes the next n heap allocations succeed and every one after them fail;
// a negative n lifts the limit.
void HeapCounter_RefuseAfter(int n);

// Lifts the limit when the scope ends, whatever the test did.
struct HeapLimit {
    explicit HeapLimit(int n) { HeapCounter_RefuseAfter(n); }
    ~HeapLimit() { HeapCounter_RefuseAfter(-1); }
    HeapLimit(const HeapLimit &) = delete;
    HeapLimit &operator=(const HeapLimit &) = delete;
};
