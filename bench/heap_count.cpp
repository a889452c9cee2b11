// Counting definitions of the library's heap door (utils/heap.h). Linked into
// bench programs only; the library's own heap.cpp is then left out.
#include "heap_count.h"

#include <cstdlib>

#include "velk/utils/heap.h"

using namespace velk;

namespace {

// Each block is preceded by its size, in a header that keeps the block
// aligned for any object.
constexpr size_t HEADER = 16;

HeapCounts counts;

}  // namespace

void *velk::Heap_Malloc(size_t size)
{
    char *block = static_cast<char *>(malloc(size + HEADER));
    if (block == nullptr) return nullptr;
    *reinterpret_cast<size_t *>(block) = size;
    counts.calls++;
    counts.live_bytes += static_cast<int64_t>(size);
    if (counts.live_bytes > counts.peak_bytes) counts.peak_bytes = counts.live_bytes;
    return block + HEADER;
}

void velk::Heap_Free(void *addr)
{
    if (addr == nullptr) return;
    char *block = static_cast<char *>(addr) - HEADER;
    counts.live_bytes -= static_cast<int64_t>(*reinterpret_cast<size_t *>(block));
    free(block);
}

HeapCounts HeapCount_Get()
{
    return counts;
}

void HeapCount_Reset()
{
    counts.calls = 0;
    counts.peak_bytes = counts.live_bytes;
}
