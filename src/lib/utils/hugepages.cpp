#include "utils/hugepages.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "utils/bpalloc.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELK_HUGEPAGES_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELK_HUGEPAGES_OFF 1
#endif
#endif

namespace {

// A huge page of x86-64 and the step in which regions are made present.
constexpr uintptr_t SPAN = uintptr_t{2} << 20;
// Each region holds the chunks of one size class; 32 MB keep the table
// short for a big input and are only address space until used.
constexpr uintptr_t REGION_SIZE = uintptr_t{32} << 20;
// 32 GB of regions; past them malloc serves.
constexpr int MAX_REGIONS = 1024;

// An added chunk of an arena with the default chunk size, the block the
// pool is for; a heap door may put a header of its own in front.
constexpr size_t CHUNK_BLOCK = BPALLOC_DEFAULT_CHUNK + sizeof(BPAllocChunk);
constexpr size_t MAX_DOOR_HEADER = 48;
// Every arena's header block is larger, so it stays with malloc: a small
// input needs no chunk beyond it and never takes the pool's lock.
static_assert(sizeof(BPAlloc) + BPALLOC_DEFAULT_CHUNK + 8 > CHUNK_BLOCK + MAX_DOOR_HEADER);
// Slots are multiples of the strictest alignment, so every one keeps it.
constexpr size_t SLOT_STEP = 16;
constexpr int CLASS_COUNT = (MAX_DOOR_HEADER + SLOT_STEP - 1) / SLOT_STEP + 1;

struct FreeSlot {
    FreeSlot *next;
};

// The slots of one size: those given back, then the rest of the region
// being carved.
struct SizeClass {
    FreeSlot *free_slots;
    uintptr_t cursor;     // next slot never handed out
    uintptr_t end;        // end of the region being carved
    uintptr_t populated;  // the region is present below this
};

struct Region {
    uintptr_t base;
    int size_class;
};

// The one pool of the process, as malloc's own state is: blocks may be
// given back on any thread.
struct Pool {
    std::mutex mutex;
    SizeClass classes[CLASS_COUNT];
    Region regions[MAX_REGIONS];
    // Regions [0, count) are set and never change: HugePages_Free reads
    // them without the lock.
    std::atomic<int> region_count;
};

Pool pool;

int class_of(size_t size)
{
    return static_cast<int>((size - CHUNK_BLOCK) / SLOT_STEP);
}

// Room for the largest size of the class, rounded up to SLOT_STEP.
size_t slot_size(int size_class)
{
    size_t largest = CHUNK_BLOCK + static_cast<size_t>(size_class) * SLOT_STEP + SLOT_STEP - 1;
    return (largest + SLOT_STEP - 1) & ~(SLOT_STEP - 1);
}

// A fresh region aligned to SPAN for size_class; false when the system
// refuses the address space or the table is full. Under the lock.
bool add_region(int size_class)
{
    int count = pool.region_count.load(std::memory_order_relaxed);
    if (count == MAX_REGIONS) return false;
    void *mem = mmap(nullptr, REGION_SIZE + SPAN, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mem == MAP_FAILED) return false;
    uintptr_t start = reinterpret_cast<uintptr_t>(mem);
    uintptr_t base = (start + SPAN - 1) & ~(SPAN - 1);
    if (base > start) munmap(mem, base - start);
    if (start + SPAN > base)
        munmap(reinterpret_cast<void *>(base + REGION_SIZE), start + SPAN - base);
    // Refused where the kernel has no transparent huge pages: the region
    // is then made present in small pages, still two megabytes a call.
    madvise(reinterpret_cast<void *>(base), REGION_SIZE, MADV_HUGEPAGE);
    pool.regions[count] = {base, size_class};
    pool.region_count.store(count + 1, std::memory_order_release);
    SizeClass &slots = pool.classes[size_class];
    slots.cursor = base;
    slots.populated = base;
    slots.end = base + REGION_SIZE;
    return true;
}

// Whether the regions serve blocks of size bytes. (Unsigned: a size below
// CHUNK_BLOCK wraps around.)
bool is_chunk_size(size_t size)
{
#ifdef VELK_HUGEPAGES_OFF
    // AddressSanitizer sees every block only if malloc hands it out.
    (void)size;
    return false;
#else
    return size - CHUNK_BLOCK <= MAX_DOOR_HEADER;
#endif
}

// A slot for a chunk of size bytes; null when no region can be had (malloc
// serves then). Out of line, so that every other request is a compare and
// a jump to malloc.
[[gnu::noinline]] void *take_slot(size_t size)
{
    int size_class = class_of(size);
    size_t slot = slot_size(size_class);
    uintptr_t present_from = 0;
    void *block;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        SizeClass &slots = pool.classes[size_class];
        if (slots.free_slots != nullptr) {
            FreeSlot *taken = slots.free_slots;
            slots.free_slots = taken->next;
            return taken;
        }
        if (slots.cursor + slot > slots.end && !add_region(size_class)) return nullptr;
        block = reinterpret_cast<void *>(slots.cursor);
        slots.cursor += slot;
        if (slots.cursor > slots.populated) {
            present_from = slots.populated;
            slots.populated += SPAN;
        }
    }
    // One call makes the next huge page (or 512 small ones) present, in
    // place of a fault on each page. Outside the lock: other threads may
    // carve from the span meanwhile; they fault on it as they would anyway.
    if (present_from != 0)
        madvise(reinterpret_cast<void *>(present_from), SPAN, MADV_POPULATE_WRITE);
    return block;
}

// Takes back a slot and answers true; false, touching nothing, for an
// address outside the first count regions.
[[gnu::noinline]] bool give_back_slot(void *addr, int count)
{
    uintptr_t at = reinterpret_cast<uintptr_t>(addr);
    for (int i = 0; i < count; i++) {
        const Region &region = pool.regions[i];
        if (at - region.base >= REGION_SIZE) continue;
        FreeSlot *slot = static_cast<FreeSlot *>(addr);
        std::lock_guard<std::mutex> lock(pool.mutex);
        SizeClass &slots = pool.classes[region.size_class];
        slot->next = slots.free_slots;
        slots.free_slots = slot;
        return true;
    }
    return false;
}

// Asks for huge pages on the whole spans inside a fresh block from malloc.
[[gnu::noinline]] void advise(void *block, size_t size)
{
    if (block == nullptr) return;
    uintptr_t start = reinterpret_cast<uintptr_t>(block);
    uintptr_t low = (start + SPAN - 1) & ~(SPAN - 1);
    uintptr_t high = (start + size) & ~(SPAN - 1);
    if (high > low) madvise(reinterpret_cast<void *>(low), high - low, MADV_HUGEPAGE);
}

}  // namespace

void *HugePages_Malloc(size_t size)
{
    if (is_chunk_size(size))
        if (void *slot = take_slot(size)) return slot;
    void *block = malloc(size);
    if (size >= 2 * SPAN) advise(block, size);
    return block;
}

void HugePages_Free(void *addr)
{
    // Nearly every process of small inputs has no region at all.
    int count = pool.region_count.load(std::memory_order_acquire);
    if (count == 0 || !give_back_slot(addr, count)) free(addr);
}
