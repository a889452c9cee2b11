#pragma once
#include <cstddef>

namespace velk {
#pragma GCC visibility push(default)

// The library's one door to the process heap. Every heap block the library
// takes (arena chunks, Sources, long Error messages, Executables) goes
// through these two calls, so a test build can link its own definitions in
// place of heap.cpp to count or refuse allocations.

// Returns a block of `size` bytes aligned for any object, or null.
void *Heap_Malloc(size_t size);
// Gives back a block from Heap_Malloc; null is ignored.
void Heap_Free(void *addr);

#pragma GCC visibility pop
}  // namespace velk
