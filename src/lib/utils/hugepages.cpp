#include "velk/utils/hugepages.h"

#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "velk/utils/bpalloc.h"

namespace velk {

#if defined(__SANITIZE_ADDRESS__)
#define VELK_HUGEPAGES_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELK_HUGEPAGES_OFF 1
#endif
#endif

namespace {

// A huge page of x86-64 and the step in which regions are made present.
constexpr size_t SPAN = size_t{2} << 20;
// 32 MB regions keep the table short for a big input and are only address
// space until used.
constexpr size_t REGION_SIZE = size_t{32} << 20;
// 32 GB of regions; past them malloc serves.
constexpr int MAX_REGIONS = 1024;
// Regions are carved one after another out of reservations of this many,
// so that neighbours in the table are neighbours in memory and a large
// block can take several of them (where the system refuses a reservation,
// a region is mapped alone).
constexpr int RESERVED_REGIONS = 32;
// Blocks of at least this many bytes are large: one that a run of
// neighbouring regions holding no slot can take is put there, in memory
// that the chunks of an earlier stage left present (a compile's executable,
// made once its tree is released), instead of fresh memory from malloc.
constexpr size_t LARGE_BLOCK = size_t{4} << 20;

// An added chunk of an arena with the default chunk size, the block the
// pool is for; a heap door may put a header of its own in front.
constexpr size_t CHUNK_BLOCK = BPALLOC_DEFAULT_CHUNK + sizeof(BPAllocChunk);
constexpr size_t MAX_DOOR_HEADER = 48;
// Every arena's header block is larger, so it stays with malloc: a small
// input needs no chunk beyond it and never takes the pool's lock.
static_assert(sizeof(BPAlloc) + BPALLOC_DEFAULT_CHUNK + 8 > CHUNK_BLOCK + MAX_DOOR_HEADER);
// How a span is made present. Huge pages take about 50 microseconds a span
// when the kernel has a free 2 MB block at hand, but 4 to 5 milliseconds
// when it has none that is still backed: a virtual machine whose host takes
// back the memory its guest leaves free (free page reporting) hands out
// such blocks after a few idle seconds, and every one of their small pages
// then faults in the host. Small pages take about 0.7 milliseconds a span
// either way. So a span that took longer than SLOW_SPAN_NS in huge pages
// makes the next ones come in small pages, and huge pages are tried again
// after a wait that doubles after every slow try, from FIRST_WAIT up to
// MAX_WAIT spans, and starts over once a try is fast.
constexpr long SLOW_SPAN_NS = 1000000;
constexpr int FIRST_WAIT = 4;
constexpr int MAX_WAIT = 64;

// Every slot holds the largest chunk block, rounded up to the strictest
// alignment so that every slot keeps it: any slot given back can take any
// chunk, so a stage's chunks take the memory an earlier stage's gave back,
// whatever the size of their door's header. (Against a slot of the block's
// own size that costs the library's door 56 bytes a chunk, 1.4 %.)
constexpr size_t SLOT_STEP = 16;
constexpr size_t SLOT = (CHUNK_BLOCK + MAX_DOOR_HEADER + SLOT_STEP - 1) & ~(SLOT_STEP - 1);
// Empty regions keep their pages, for the next chunks, while they hold no
// more than this many times the bytes of the slots that are live: the
// chunks of a stage that ends (a compile's tokens once its tree is built)
// are taken again by the next one, with their memory present already, and
// once nearly everything has come back the memory goes back to the system.
constexpr size_t KEPT_PER_LIVE = 2;

struct FreeSlot {
    FreeSlot *next;
};

// A region of slots. base never changes once the region is counted; the
// rest is the pool's, under its lock.
struct Region {
    char *base;
    FreeSlot *free_slots;  // given back, to be handed out first
    char *cursor;          // the next slot never handed out
    char *populated;       // the region is present below this
    int live;              // slots handed out and not given back; 1 in a large block's regions
    int large_regions;     // in a large block's first region: the regions it spans, else 0
    size_t large_slots;    // in a large block's first region: its size in slots
};

// The one pool of the process, as malloc's own state is: blocks may be
// given back on any thread.
struct Pool {
    std::mutex mutex;
    int current;  // the region handed out from, or -1
    Region regions[MAX_REGIONS];
    // Regions [0, count) have their base set: give-backs find their region
    // without the lock.
    std::atomic<int> region_count;
    int small_spans_left;  // spans to make present in small pages before huge ones are tried
    int next_wait;         // small_spans_left after the next slow span
    size_t live_slots;     // slots handed out and not given back, large blocks' included
    size_t kept_bytes;     // present bytes of the regions that hold no slot
    char *reserved_next;   // the next region's place in the last reservation
    char *reserved_end;    // the end of the last reservation
};

Pool pool = {{}, -1, {}, {0}, 0, FIRST_WAIT, 0, 0, nullptr, nullptr};

// The present bytes of a region.
size_t present_bytes(const Region &region)
{
    return static_cast<size_t>(region.populated - region.base);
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

// Bytes from at to the next multiple of SPAN (0 when it is one).
size_t lead_to_span(const char *at)
{
    return (SPAN - reinterpret_cast<uintptr_t>(at) % SPAN) % SPAN;
}

// Address space of size bytes aligned to SPAN, or null when the system
// refuses it.
char *map_aligned(size_t size)
{
    void *mem = mmap(nullptr, size + SPAN, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mem == MAP_FAILED) return nullptr;
    char *start = static_cast<char *>(mem);
    size_t lead = lead_to_span(start);
    char *base = start + lead;
    if (lead > 0) munmap(start, lead);
    if (lead < SPAN) munmap(base + size, SPAN - lead);
    return base;
}

// A fresh region aligned to SPAN; -1 when the system refuses the address
// space or the table is full. Under the lock.
int add_region()
{
    int count = pool.region_count.load(std::memory_order_relaxed);
    if (count == MAX_REGIONS) return -1;
    char *base = pool.reserved_next;
    if (base == pool.reserved_end) {
        constexpr size_t reservation = RESERVED_REGIONS * REGION_SIZE;
        base = map_aligned(reservation);
        if (base != nullptr) {
            pool.reserved_end = base + reservation;
        } else {
            base = map_aligned(REGION_SIZE);
            if (base == nullptr) return -1;
            pool.reserved_end = base + REGION_SIZE;
        }
    }
    pool.reserved_next = base + REGION_SIZE;
    pool.regions[count] = {base, nullptr, base, base, 0, 0, 0};
    pool.region_count.store(count + 1, std::memory_order_release);
    return count;
}

// Whether a slot can be had from the region.
bool has_room(const Region &region)
{
    return region.free_slots != nullptr ||
           static_cast<size_t>(region.base + REGION_SIZE - region.cursor) >= SLOT;
}

// The region to hand out slots from, the current one while it has room;
// -1 when none can be had. Under the lock.
int region_with_room()
{
    int current = pool.current;
    if (current >= 0 && has_room(pool.regions[current])) return current;
    int count = pool.region_count.load(std::memory_order_relaxed);
    for (int i = 0; i < count; i++)
        if (has_room(pool.regions[i])) return pool.current = i;
    int added = add_region();
    if (added >= 0) pool.current = added;
    return added;
}

// Whether the next span is to come in huge pages. Under the lock.
bool next_span_huge()
{
    if (pool.small_spans_left == 0) return true;
    pool.small_spans_left--;
    return false;
}

long nanoseconds_since(const timespec &start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec);
}

// Makes the span at start present in one call, in place of a fault on each
// page, in huge pages or small ones; a span in huge pages tells the pool
// how fast they come now.
void make_present(char *start, bool huge)
{
    // Huge pages are refused where the kernel has none: the span then
    // comes in small pages, still in one call.
    madvise(start, SPAN, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    timespec began;
    clock_gettime(CLOCK_MONOTONIC, &began);
    madvise(start, SPAN, MADV_POPULATE_WRITE);
    if (!huge) return;
    bool slow = nanoseconds_since(began) > SLOW_SPAN_NS;
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (slow) {
        pool.small_spans_left = pool.next_wait;
        pool.next_wait = pool.next_wait < MAX_WAIT ? 2 * pool.next_wait : MAX_WAIT;
    } else {
        pool.next_wait = FIRST_WAIT;
    }
}

// A slot for a chunk of size bytes; null when no region can be had (malloc
// serves then). Out of line, so that every other request is a compare and
// a jump to malloc.
[[gnu::noinline]] void *take_slot()
{
    char *present_from = nullptr;
    bool huge = false;
    void *block;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        int index = region_with_room();
        if (index < 0) return nullptr;
        Region &region = pool.regions[index];
        if (region.live++ == 0) pool.kept_bytes -= present_bytes(region);
        pool.live_slots++;
        if (region.free_slots != nullptr) {
            FreeSlot *taken = region.free_slots;
            region.free_slots = taken->next;
            return taken;
        }
        block = region.cursor;
        region.cursor += SLOT;
        if (region.cursor > region.populated) {
            present_from = region.populated;
            region.populated += SPAN;
            huge = next_span_huge();
        }
    }
    // Outside the lock: other threads may carve from the span meanwhile;
    // they fault on it as they would anyway.
    if (present_from != nullptr) make_present(present_from, huge);
    return block;
}

// The first of `needed` neighbouring regions that hold no slot, the run
// with the most memory present; -1 when no run has any. Under the lock.
int empty_run(int needed)
{
    int count = pool.region_count.load(std::memory_order_relaxed);
    int best = -1;
    size_t best_present = 0;
    for (int first = 0; first + needed <= count; first++) {
        size_t present = 0;
        int i = first;
        for (; i < first + needed; i++) {
            const Region &region = pool.regions[i];
            if (region.live != 0) break;
            if (i > first && region.base != pool.regions[i - 1].base + REGION_SIZE) break;
            present += present_bytes(region);
        }
        if (i == first + needed && present > best_present) {
            best = first;
            best_present = present;
        }
    }
    return best;
}

// A large block of size bytes in a run of empty regions, the memory they
// keep present taken as it is and the rest made present; null when no run
// keeps any memory (malloc serves as well then). Out of line, as take_slot.
[[gnu::noinline]] void *take_large(size_t size)
{
    int needed = static_cast<int>((size + REGION_SIZE - 1) / REGION_SIZE);
    if (needed > RESERVED_REGIONS) return nullptr;
    char *base;
    char *present_from[RESERVED_REGIONS];
    char *present_to[RESERVED_REGIONS];
    bool huge;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        int first = empty_run(needed);
        if (first < 0) return nullptr;
        base = pool.regions[first].base;
        char *end = base + size;
        for (int i = 0; i < needed; i++) {
            Region &region = pool.regions[first + i];
            pool.kept_bytes -= present_bytes(region);
            // Full, so that no slot is handed out from it.
            region.live = 1;
            region.cursor = region.base + REGION_SIZE;
            if (first + i == pool.current) pool.current = -1;
            char *block_end = end < region.cursor ? end : region.cursor;
            present_from[i] = region.populated;
            present_to[i] = block_end;
            while (region.populated < block_end) region.populated += SPAN;
        }
        pool.regions[first].large_regions = needed;
        pool.regions[first].large_slots = size / SLOT;
        pool.live_slots += size / SLOT;
        // The block's new spans come as the next one would.
        huge = next_span_huge();
    }
    // Outside the lock, as take_slot does it.
    for (int i = 0; i < needed; i++)
        for (char *at = present_from[i]; at < present_to[i]; at += SPAN) make_present(at, huge);
    return base;
}

// Gives the pages of a region that holds no slot back to the system.
// Under the lock.
void give_pages_back(Region &region)
{
    if (region.populated > region.base) {
        madvise(region.base, present_bytes(region), MADV_DONTNEED);
        pool.kept_bytes -= present_bytes(region);
    }
    region.populated = region.base;
}

// Gives back the pages of every region that holds no slot, but for the one
// slots are handed out from: a run of cases that each take a chunk or two
// would otherwise make its pages present again at every case. Under the
// lock.
void give_empty_regions_back()
{
    int count = pool.region_count.load(std::memory_order_relaxed);
    for (int i = 0; i < count; i++)
        if (pool.regions[i].live == 0 && i != pool.current) give_pages_back(pool.regions[i]);
}

// The kept memory against the live slots, after a region emptied. Under
// the lock.
void keep_or_give_back()
{
    if (pool.kept_bytes > KEPT_PER_LIVE * SLOT * pool.live_slots) give_empty_regions_back();
}

// Takes back the large block whose first region is first. Under the lock.
void put_back_large(int first)
{
    Region &head = pool.regions[first];
    int regions = head.large_regions;
    pool.live_slots -= head.large_slots;
    head.large_regions = 0;
    head.large_slots = 0;
    for (int i = first; i < first + regions; i++) {
        Region &region = pool.regions[i];
        region.live = 0;
        region.cursor = region.base;
        pool.kept_bytes += present_bytes(region);
    }
    keep_or_give_back();
}

// Takes a slot back into its region. A region whose last slot comes back
// keeps its pages (below populated) for the next slots while the empty
// regions hold no more than KEPT_PER_LIVE times the live slots; past that,
// every empty region gives its memory back to the system. Under the lock.
void put_back(Region &region, FreeSlot *slot)
{
    slot->next = region.free_slots;
    region.free_slots = slot;
    pool.live_slots--;
    if (--region.live > 0) return;
    region.free_slots = nullptr;
    region.cursor = region.base;
    pool.kept_bytes += present_bytes(region);
    // Slots are handed out from the lowest empty region first, so that the
    // slots in use gather at the bottom and the regions a stage leaves are
    // neighbours, for a large block.
    int index = static_cast<int>(&region - pool.regions);
    if (pool.current < 0 || index < pool.current) pool.current = index;
    keep_or_give_back();
}

// Takes back a slot and answers true; false, touching nothing, for an
// address outside the first count regions.
[[gnu::noinline]] bool give_back_slot(void *addr, int count)
{
    uintptr_t at = reinterpret_cast<uintptr_t>(addr);
    for (int i = 0; i < count; i++) {
        Region &region = pool.regions[i];
        if (at - reinterpret_cast<uintptr_t>(region.base) >= REGION_SIZE) continue;
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (region.large_regions > 0)
            put_back_large(i);
        else
            put_back(region, static_cast<FreeSlot *>(addr));
        return true;
    }
    return false;
}

}  // namespace

void *HugePages_TakeChunk(size_t size)
{
    if (is_chunk_size(size)) return take_slot();
    // Only regions that chunks filled and left can hold a large block.
    if (size < LARGE_BLOCK || pool.region_count.load(std::memory_order_acquire) == 0)
        return nullptr;
    return take_large(size);
}

bool HugePages_GiveBack(void *addr)
{
    // Nearly every process of small inputs has no region at all.
    int count = pool.region_count.load(std::memory_order_acquire);
    return count != 0 && give_back_slot(addr, count);
}

void HugePages_Trim()
{
    int count = pool.region_count.load(std::memory_order_acquire);
    if (count == 0) return;
    std::lock_guard<std::mutex> lock(pool.mutex);
    for (int i = 0; i < count; i++)
        if (pool.regions[i].live == 0) give_pages_back(pool.regions[i]);
}

void HugePages_Advise(void *block, size_t size)
{
    if (block == nullptr || size < 2 * SPAN) return;
    {
        // The block faults in as it is written, at whatever speed: it
        // follows what the regions' last spans found.
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (pool.small_spans_left > 0) return;
    }
    char *start = static_cast<char *>(block);
    size_t lead = lead_to_span(start);
    size_t inside = (size - lead) & ~(SPAN - 1);
    if (inside > 0) madvise(start + lead, inside, MADV_HUGEPAGE);
}

}  // namespace velk
