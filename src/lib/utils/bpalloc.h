#pragma once
#include <cstdint>

// Bump-pointer arena: 8-byte aligned objects carved from chunks, released as a whole.

typedef void *(*BPAllocMallocFn)(void *userp, int size);
typedef void (*BPAllocFreeFn)(void *userp, void *addr);

// Chunk size used when a negative one is asked for.
constexpr int BPALLOC_DEFAULT_CHUNK = 4096;
// flags bit 0: the header's memory belongs to the caller (BPAlloc_Init3).
constexpr int BPALLOC_CALLER_MEMORY = 1;

// A chunk: the link to the chunk added before it, then the body.
struct BPAllocChunk {
    BPAllocChunk *prev;
};

struct BPAlloc {
    int flags;
    void *userp;  // first argument of both hooks
    BPAllocMallocFn fn_malloc;
    BPAllocFreeFn fn_free;  // may be null: nothing is ever given back
    int chunk_size;         // smallest capacity of every chunk after the first
    int size;               // capacity of the current chunk's body
    int used;               // cursor in the current chunk's body
    BPAllocChunk *tail;     // the current chunk
    BPAllocChunk head;      // the first chunk; its body follows the header
};

// Same as BPAlloc_Init2(-1, chunk_size, null, null, null).
BPAlloc *BPAlloc_Init(int chunk_size);
// Arena in one block from fn_malloc with a first chunk of first_size bytes; null on failure.
BPAlloc *BPAlloc_Init2(int first_size, int chunk_size, void *userp, BPAllocMallocFn fn_malloc,
                       BPAllocFreeFn fn_free);
// Arena placed in the caller's memory (never handed to fn_free); null if too small.
BPAlloc *BPAlloc_Init3(void *mem, int mem_size, int chunk_size, void *userp,
                       BPAllocMallocFn fn_malloc, BPAllocFreeFn fn_free);
// req_size bytes, 8-byte aligned, valid until BPAlloc_Free; null if the hook refuses.
void *BPAlloc_Malloc(BPAlloc *alloc, int req_size);
// Releases every chunk and, unless the memory is the caller's, the header block.
void BPAlloc_Free(BPAlloc *alloc);

// The process-heap hooks used when no fn_malloc is given.
void *default_fn_malloc(void *userp, int size);
void default_fn_free(void *userp, void *addr);
