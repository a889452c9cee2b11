#pragma once
#include <cstddef>

namespace velk {
#pragma GCC visibility push(default)

// The library's one door to the process heap. Every heap block the library
// takes (arena chunks, Sources, long Error messages, Executables) goes
// through these two calls, so a program can link its own definitions in
// place of heap.cpp: velk-test links its block cache (src/test/block_cache.cpp),
// the tests a heap that counts or refuses allocations
// (tests/support/failing_heap.cpp). The rule that makes this work: no library
// file but heap.cpp takes heap memory any other way, and a replacement
// defines every function declared here, so that the linker never pulls
// heap.cpp in beside it. tests/contracts/contracts_check.py checks both.

// Returns a block of `size` bytes aligned for any object, or null.
void *Heap_Malloc(size_t size);
// Gives back a block from Heap_Malloc; null is ignored.
void Heap_Free(void *addr);

#pragma GCC visibility pop
}  // namespace velk
