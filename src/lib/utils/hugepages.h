#pragma once
#include <cstddef>

// Memory for the heap doors (heap.cpp, velk-test's block cache) that a big
// input fills with thousands of arena chunks: those blocks come from large
// regions on which the kernel is asked for transparent huge pages, and that
// are made present two megabytes at a time. Without this a 10 MB program
// took over a hundred thousand first-touch page faults, most of its time.

// malloc, but an added arena chunk (with a heap door's header of up to 48
// bytes) comes from the regions, and a block of 4 MB or more gets huge
// pages asked for on the spans inside it before anyone touches them. Null
// when the system refuses. Safe on any thread, like malloc.
void *HugePages_Malloc(size_t size);
// free, for the blocks of HugePages_Malloc (null is ignored).
void HugePages_Free(void *addr);
