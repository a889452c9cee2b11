// Kept alone in its own file: a test build that links its own Heap_Malloc
// and Heap_Free leaves this object out of the link.
#include "utils/heap.h"

#include "utils/hugepages.h"

void *Heap_Malloc(size_t size)
{
    return HugePages_Malloc(size);
}

void Heap_Free(void *addr)
{
    HugePages_Free(addr);
}
