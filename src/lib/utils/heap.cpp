// Kept alone in its own file: a test build that links its own Heap_Malloc
// and Heap_Free leaves this object out of the link.
#include "velk/utils/heap.h"

#include <cstdlib>

namespace velk {

void *Heap_Malloc(size_t size)
{
    return malloc(size);
}

void Heap_Free(void *addr)
{
    free(addr);
}

}  // namespace velk
