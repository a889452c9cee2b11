#pragma once
// tests_codegen links its own Heap_Malloc / Heap_Free (heap_refusal.cpp) in
// place of the library's, so that a test can refuse the process heap to
// compile and count the blocks it leaves behind.

// Heap blocks handed out and not yet given back.
int HeapRefusal_Live();
// Lets the next n heap allocations succeed and refuses every later one; a
// negative n lifts the limit.
void HeapRefusal_After(int n);

// Refuses the heap after n more allocations until the end of the scope.
struct HeapRefusal {
    explicit HeapRefusal(int n) { HeapRefusal_After(n); }
    ~HeapRefusal() { HeapRefusal_After(-1); }
    HeapRefusal(const HeapRefusal &) = delete;
    HeapRefusal &operator=(const HeapRefusal &) = delete;
};
