#pragma once
#include <cstddef>
#include <cstdint>

#include "velk/utils/assert.h"

namespace velk {
#pragma GCC visibility push(default)

// Bump-pointer arena: 8-byte aligned objects carved from chunks, released as a whole.

typedef void *(*BPAllocMallocFn)(void *userp, int size);
typedef void (*BPAllocFreeFn)(void *userp, void *addr);

// Chunk size used when a negative one is asked for.
constexpr int BPALLOC_DEFAULT_CHUNK = 4096;
// Every object starts on a multiple of this many bytes; the hooks and the
// caller of BPAlloc_Init3 provide memory aligned at least that well.
constexpr int BPALLOC_ALIGN = 8;
// flags bit 0: the header's memory belongs to the caller (BPAlloc_Init3).
constexpr int BPALLOC_CALLER_MEMORY = 1;

// A chunk: the link to the chunk added before it, then the body.
struct BPAllocChunk {
    BPAllocChunk *prev;  // the chunk added before this one, null for the first
};

// An arena: the header, then the first chunk, in one block.
struct BPAlloc {
    int flags;                  // BPALLOC_CALLER_MEMORY or 0
    void *userp;                // first argument of both hooks
    BPAllocMallocFn fn_malloc;  // where the chunks come from
    BPAllocFreeFn fn_free;      // may be null: nothing is ever given back
    int chunk_size;             // smallest capacity of every chunk after the first
    int size;                   // capacity of the current chunk's body
    int used;                   // cursor in the current chunk's body
    BPAllocChunk *tail;         // the current chunk
    BPAllocChunk head;          // the first chunk; its body follows the header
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
inline void *BPAlloc_Malloc(BPAlloc *alloc, int req_size);
// Releases every chunk and, unless the memory is the caller's, the header block.
void BPAlloc_Free(BPAlloc *alloc);

// The process-heap hooks used when no fn_malloc is given; internal, named
// here for the library's own tests.
#pragma GCC visibility push(hidden)
namespace detail {
void *default_fn_malloc(void *userp, int size);
void default_fn_free(void *userp, void *addr);
}  // namespace detail
#pragma GCC visibility pop

// BPAlloc_Malloc when the object does not fit the current chunk; `used` is
// the aligned cursor the object would start at. Not for direct use.
void *BPAlloc_MallocInNewChunk(BPAlloc *alloc, int64_t used, int req_size);

// Inline, because nearly every request fits the current chunk and is then a
// few instructions: a call would cost as much as the allocation itself.
inline void *BPAlloc_Malloc(BPAlloc *alloc, int req_size)
{
    VELK_ASSERT(alloc != NULL);
    VELK_ASSERT(req_size >= 0);

    // Leave a gap of at least 8 bytes after the previous object, then align.
    // The cursor is never negative, so a mask rounds it as a division would.
    int64_t used = static_cast<int64_t>(alloc->used) + BPALLOC_ALIGN;
    used = (used + BPALLOC_ALIGN - 1) & ~static_cast<int64_t>(BPALLOC_ALIGN - 1);
    if (used + req_size > alloc->size) return BPAlloc_MallocInNewChunk(alloc, used, req_size);

    // The body starts right after the chunk's link.
    char *addr = reinterpret_cast<char *>(alloc->tail + 1) + used;
    // The assertion quotes its condition exactly as written: keep the spacing.
    // clang-format off
    VELK_ASSERT(((intptr_t) addr) % 8 == 0);
    // clang-format on
    alloc->used = static_cast<int>(used + req_size);
    return addr;
}

#pragma GCC visibility pop
}  // namespace velk
