#pragma once
// tests_utils links its own Heap_Malloc / Heap_Free (heap_hook.cpp) in place
// of the library's, so that a test can refuse the process heap to the code
// under test and count the blocks it leaves behind.

// Heap blocks handed out and not yet given back.
int HeapHook_Live();
// Lets the next n heap allocations succeed and refuses every later one;
// a negative n lifts the limit.
void HeapHook_RefuseAfter(int n);

// Refuses the heap after n more allocations until the end of the scope.
struct HeapRefusal {
    explicit HeapRefusal(int n) { HeapHook_RefuseAfter(n); }
    ~HeapRefusal() { HeapHook_RefuseAfter(-1); }
    HeapRefusal(const HeapRefusal &) = delete;
    HeapRefusal &operator=(const HeapRefusal &) = delete;
};
