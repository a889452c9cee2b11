#pragma once
#include <cstddef>

namespace velk {

// Memory for the heap doors (heap.cpp, velk-test's block cache) that a big
// input fills with thousands of arena chunks: those blocks come from large
// regions that are made present two megabytes at a time, in transparent
// huge pages while the kernel hands them out fast, else in small pages.
// Without this a 10 MB program took over a hundred thousand first-touch
// page faults, most of its time.

// The heap doors call malloc and free themselves (the library's only
// calls of the C library's heap are in heap.cpp); they ask here first.

// A block of size bytes from the regions when size is an added arena
// chunk's (with a heap door's header of up to 48 bytes) and a region can be
// had, or when it is a large block (4 MB or more) that neighbouring regions
// left empty by chunks can hold; null otherwise, and the door asks malloc.
// An empty region keeps its memory present while the live chunks take at
// least half as much, so that the chunks and large blocks of a stage that
// starts take the memory of one that ended. Safe on any thread.
void *HugePages_TakeChunk(size_t size);
// Takes back a block of HugePages_TakeChunk and answers true; false,
// touching nothing, for any other address (null included).
bool HugePages_GiveBack(void *addr);
// Gives back to the system the pages that regions holding no block keep
// for the next blocks of their size (the one handed out from keeps them
// when its last block comes back). For a caller about to spend a while on
// other memory; safe on any thread.
void HugePages_Trim();
// Asks for huge pages on the whole 2 MB spans inside a fresh block of size
// bytes from malloc, before anyone touches them, unless the regions' last
// spans found them slow to come; blocks under 4 MB and null are left alone.
void HugePages_Advise(void *block, size_t size);

}  // namespace velk
