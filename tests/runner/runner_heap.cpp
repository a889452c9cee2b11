/*
 * Wraps malloc and free with a count of live blocks and an allowance that makes Heap_Malloc return
 * null once it is used up.
 */
#include "runner_heap.h"

#include <cstdlib>

#include "utils/heap.h"

namespace {
long live_blocks = 0;
long allowed = -1;  // allocations left before refusing; negative: no limit
}  // namespace

void *Heap_Malloc(size_t size)
{
    if (allowed == 0) return nullptr;
    if (allowed > 0) allowed--;
    void *block = std::malloc(size);
    if (block != nullptr) live_blocks++;
    return block;
}

void Heap_Free(void *addr)
{
    if (addr == nullptr) return;
    live_blocks--;
    std::free(addr);
}

long RunnerHeap_Live()
{
    return live_blocks;
}

RunnerHeapRefusal::RunnerHeapRefusal(long n)
{
    allowed = n;
}

RunnerHeapRefusal::~RunnerHeapRefusal()
{
    // Lifts the limit entirely, so an enclosing refusal would end here too.
    allowed = -1;
}
