#include "velk/utils/bpalloc.h"

#include <climits>
#include <cstddef>
#include <cstdint>

#include "velk/utils/assert.h"
#include "velk/utils/heap.h"

namespace velk {

// Bytes in front of every chunk's body: its link to the previous chunk.
constexpr int64_t BPALLOC_LINK_SIZE = sizeof(BPAllocChunk);
// Extra bytes the header block carries after the first chunk's body.
constexpr int64_t BPALLOC_HEADER_SLACK = 8;
// Header plus the link embedded in it: the first chunk's body starts here.
constexpr int64_t BPALLOC_HEADER_SIZE = sizeof(BPAlloc);

// The first chunk's body follows the header only if `head` is its last member.
static_assert(offsetof(BPAlloc, head) + sizeof(BPAllocChunk) == sizeof(BPAlloc));
static_assert(BPALLOC_LINK_SIZE == 8);

namespace detail {

void *default_fn_malloc(void *userp, int size)
{
    VELK_ASSERT(userp == NULL);
    VELK_ASSERT(size >= 0);
    return Heap_Malloc(static_cast<size_t>(size));
}

void default_fn_free(void *userp, void *addr)
{
    VELK_ASSERT(userp == NULL);
    Heap_Free(addr);
}

}  // namespace detail

using detail::default_fn_free;
using detail::default_fn_malloc;

static char *chunk_body(BPAllocChunk *chunk)
{
    return reinterpret_cast<char *>(chunk) + BPALLOC_LINK_SIZE;
}

// Fills in the header at `alloc`, with the hook defaults applied.
static void init_header(BPAlloc *alloc, int flags, int body_size, int chunk_size, void *userp,
                        BPAllocMallocFn fn_malloc, BPAllocFreeFn fn_free)
{
    alloc->flags = flags;
    alloc->userp = userp;
    alloc->fn_malloc = fn_malloc;
    alloc->fn_free = fn_free;
    alloc->chunk_size = chunk_size;
    alloc->size = body_size;
    alloc->used = 0;
    alloc->head.prev = nullptr;
    alloc->tail = &alloc->head;
}

// A null fn_malloc means the process heap, whatever the other two say.
static void apply_hook_defaults(void **userp, BPAllocMallocFn *fn_malloc, BPAllocFreeFn *fn_free)
{
    if (*fn_malloc == nullptr) {
        *fn_malloc = default_fn_malloc;
        *fn_free = default_fn_free;
        *userp = nullptr;
    }
}

BPAlloc *BPAlloc_Init(int chunk_size)
{
    return BPAlloc_Init2(-1, chunk_size, nullptr, nullptr, nullptr);
}

BPAlloc *BPAlloc_Init2(int first_size, int chunk_size, void *userp, BPAllocMallocFn fn_malloc,
                       BPAllocFreeFn fn_free)
{
    apply_hook_defaults(&userp, &fn_malloc, &fn_free);
    if (chunk_size < 0) chunk_size = BPALLOC_DEFAULT_CHUNK;
    if (first_size < 0) first_size = chunk_size;

    // The hooks take a 32-bit size: a header block that cannot be asked for
    // is a refusal of the memory source like any other.
    int64_t block_size = BPALLOC_HEADER_SIZE + first_size + BPALLOC_HEADER_SLACK;
    if (block_size > INT_MAX) return nullptr;
    BPAlloc *alloc = static_cast<BPAlloc *>(fn_malloc(userp, static_cast<int>(block_size)));
    if (alloc == nullptr) return nullptr;
    init_header(alloc, 0, first_size, chunk_size, userp, fn_malloc, fn_free);
    return alloc;
}

BPAlloc *BPAlloc_Init3(void *mem, int mem_size, int chunk_size, void *userp,
                       BPAllocMallocFn fn_malloc, BPAllocFreeFn fn_free)
{
    VELK_ASSERT(mem != NULL);
    VELK_ASSERT(mem_size >= 0);
    apply_hook_defaults(&userp, &fn_malloc, &fn_free);
    if (chunk_size < 0) chunk_size = BPALLOC_DEFAULT_CHUNK;
    if (mem_size < BPALLOC_HEADER_SIZE + BPALLOC_HEADER_SLACK) return nullptr;

    BPAlloc *alloc = static_cast<BPAlloc *>(mem);
    init_header(alloc, BPALLOC_CALLER_MEMORY, mem_size - static_cast<int>(BPALLOC_HEADER_SIZE),
                chunk_size, userp, fn_malloc, fn_free);
    return alloc;
}

// Links a new chunk able to hold req_size bytes (after the 8-byte lead gap)
// in front of the list. False when the memory source refuses.
static bool add_chunk(BPAlloc *alloc, int req_size)
{
    int64_t capacity = static_cast<int64_t>(req_size) + BPALLOC_ALIGN;
    if (capacity < alloc->chunk_size) capacity = alloc->chunk_size;
    // The block size must fit the hook's 32-bit size parameter.
    if (capacity + BPALLOC_LINK_SIZE > INT_MAX) return false;

    VELK_ASSERT(alloc->fn_malloc != NULL);
    void *block = alloc->fn_malloc(alloc->userp, static_cast<int>(capacity + BPALLOC_LINK_SIZE));
    if (block == nullptr) return false;

    BPAllocChunk *chunk = static_cast<BPAllocChunk *>(block);
    chunk->prev = alloc->tail;
    alloc->tail = chunk;
    alloc->size = static_cast<int>(capacity);
    alloc->used = BPALLOC_ALIGN;
    return true;
}

// The object at `used` in the current chunk; the cursor moves past it.
static void *take(BPAlloc *alloc, int64_t used, int req_size)
{
    char *addr = chunk_body(alloc->tail) + used;
    // The assertion quotes its condition exactly as written: keep the spacing.
    // clang-format off
    VELK_ASSERT(((intptr_t) addr) % 8 == 0);
    // clang-format on
    alloc->used = static_cast<int>(used + req_size);
    return addr;
}

void *BPAlloc_MallocInNewChunk(BPAlloc *alloc, int64_t used, int req_size)
{
    // Only a body of nearly INT_MAX bytes can push the cursor past INT_MAX;
    // such a chunk is full anyway. A refused chunk leaves the cursor here.
    alloc->used = static_cast<int>(used < INT_MAX ? used : INT_MAX);
    if (!add_chunk(alloc, req_size)) return nullptr;
    return take(alloc, alloc->used, req_size);
}

void BPAlloc_Free(BPAlloc *alloc)
{
    VELK_ASSERT(alloc != NULL);

    // Newest chunk first; the embedded first chunk has no prev and is part of
    // the header block.
    BPAllocChunk *chunk = alloc->tail;
    while (chunk->prev != nullptr) {
        BPAllocChunk *prev = chunk->prev;
        if (alloc->fn_free != nullptr) alloc->fn_free(alloc->userp, chunk);
        chunk = prev;
    }
    if ((alloc->flags & BPALLOC_CALLER_MEMORY) == 0 && alloc->fn_free != nullptr)
        alloc->fn_free(alloc->userp, alloc);
}

}  // namespace velk
