// Kept alone in its own file: a test build that links its own Heap_Malloc
// and Heap_Free leaves this object out of the link.
#include "velk/utils/heap.h"

#include <cstdlib>

#include "velk/utils/hugepages.h"

namespace velk {

void *Heap_Malloc(size_t size)
{
    if (void *chunk = HugePages_TakeChunk(size)) return chunk;
    void *block = malloc(size);
    HugePages_Advise(block, size);
    return block;
}

void Heap_Free(void *addr)
{
    if (!HugePages_GiveBack(addr)) free(addr);
}

}  // namespace velk
