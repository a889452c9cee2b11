#pragma once
// tests_runner links its own Heap_Malloc / Heap_Free (runner_heap.cpp) in
// place of the library's, so that a test can refuse the heap to the runner
// and count the blocks left behind. Without a refusal they behave as the
// library's own. The spawned velk-test keeps the real heap.

// Heap blocks handed out and not yet given back.
long RunnerHeap_Live();

// Lets n more heap allocations succeed and refuses every later one, until
// the end of the scope.
struct RunnerHeapRefusal {
    explicit RunnerHeapRefusal(long n);
    ~RunnerHeapRefusal();
    RunnerHeapRefusal(const RunnerHeapRefusal &) = delete;
    RunnerHeapRefusal &operator=(const RunnerHeapRefusal &) = delete;
};
