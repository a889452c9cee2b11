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
// Each region holds the chunks of one size class; 32 MB keep the table
// short for a big input and are only address space until used.
constexpr size_t REGION_SIZE = size_t{32} << 20;
// 32 GB of regions; past them malloc serves.
constexpr int MAX_REGIONS = 1024;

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

// Slots are multiples of the strictest alignment, so every one keeps it.
constexpr size_t SLOT_STEP = 16;
constexpr int CLASS_COUNT = (MAX_DOOR_HEADER + SLOT_STEP - 1) / SLOT_STEP + 1;

struct FreeSlot {
    FreeSlot *next;
};

// A region of slots of one size. base and size_class never change once the
// region is counted; the rest is the pool's, under its lock.
struct Region {
    char *base;
    int size_class;
    FreeSlot *free_slots;  // given back, to be handed out first
    char *cursor;          // the next slot never handed out
    char *populated;       // the region is present below this
    int live;              // slots handed out and not given back
};

// The one pool of the process, as malloc's own state is: blocks may be
// given back on any thread.
struct Pool {
    std::mutex mutex;
    int current[CLASS_COUNT];  // by size class: the region handed out from, or -1
    Region regions[MAX_REGIONS];
    // Regions [0, count) have their base and size class set: give-backs
    // find their region without the lock.
    std::atomic<int> region_count;
    int small_spans_left;  // spans to make present in small pages before huge ones are tried
    int next_wait;         // small_spans_left after the next slow span
};

Pool pool = {{}, {-1, -1, -1, -1}, {}, {0}, 0, FIRST_WAIT};
static_assert(CLASS_COUNT == 4, "one -1 above for each class");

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

// A fresh region aligned to SPAN for size_class; -1 when the system refuses
// the address space or the table is full. Under the lock.
int add_region(int size_class)
{
    int count = pool.region_count.load(std::memory_order_relaxed);
    if (count == MAX_REGIONS) return -1;
    void *mem = mmap(nullptr, REGION_SIZE + SPAN, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mem == MAP_FAILED) return -1;
    char *start = static_cast<char *>(mem);
    size_t lead = lead_to_span(start);
    char *base = start + lead;
    if (lead > 0) munmap(start, lead);
    if (lead < SPAN) munmap(base + REGION_SIZE, SPAN - lead);
    pool.regions[count] = {base, size_class, nullptr, base, base, 0};
    pool.region_count.store(count + 1, std::memory_order_release);
    return count;
}

// Whether a slot of slot bytes can be had from the region.
bool has_room(const Region &region, size_t slot)
{
    return region.free_slots != nullptr ||
           static_cast<size_t>(region.base + REGION_SIZE - region.cursor) >= slot;
}

// The region to hand out slots of size_class from, the current one while
// it has room; -1 when none can be had. Under the lock.
int region_with_room(int size_class, size_t slot)
{
    int current = pool.current[size_class];
    if (current >= 0 && has_room(pool.regions[current], slot)) return current;
    int count = pool.region_count.load(std::memory_order_relaxed);
    for (int i = 0; i < count; i++)
        if (pool.regions[i].size_class == size_class && has_room(pool.regions[i], slot))
            return pool.current[size_class] = i;
    int added = add_region(size_class);
    if (added >= 0) pool.current[size_class] = added;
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
[[gnu::noinline]] void *take_slot(size_t size)
{
    int size_class = class_of(size);
    size_t slot = slot_size(size_class);
    char *present_from = nullptr;
    bool huge = false;
    void *block;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        int index = region_with_room(size_class, slot);
        if (index < 0) return nullptr;
        Region &region = pool.regions[index];
        region.live++;
        if (region.free_slots != nullptr) {
            FreeSlot *taken = region.free_slots;
            region.free_slots = taken->next;
            return taken;
        }
        block = region.cursor;
        region.cursor += slot;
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

// Gives the pages of a region that holds no slot back to the system.
// Under the lock.
void give_pages_back(Region &region)
{
    if (region.populated > region.base)
        madvise(region.base, static_cast<size_t>(region.populated - region.base), MADV_DONTNEED);
    region.populated = region.base;
}

// Takes a slot back into its region. A region whose last slot comes back
// gives its memory back to the system, unless slots are being handed out
// from it: a run of cases that each take a chunk or two would otherwise
// make its pages present again at every case. Such a region stays present
// below populated. Under the lock.
void put_back(Region &region, FreeSlot *slot)
{
    slot->next = region.free_slots;
    region.free_slots = slot;
    if (--region.live > 0) return;
    region.free_slots = nullptr;
    region.cursor = region.base;
    if (pool.current[region.size_class] != &region - pool.regions) give_pages_back(region);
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
        put_back(region, static_cast<FreeSlot *>(addr));
        return true;
    }
    return false;
}

}  // namespace

void *HugePages_TakeChunk(size_t size)
{
    return is_chunk_size(size) ? take_slot(size) : nullptr;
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
