// velk-test's heap: the library's two heap calls, with a small cache of
// given-back blocks in front of malloc. Built with VELK_BLOCK_CACHE_PER_THREAD
// it is velk's, one cache per thread: velk's cases ask for the same blocks,
// and malloc and free took some 1,100 instructions a case there.
//
// A suite run asks for the same seven blocks in every case (the file, its
// two sections, the first chunks of the compiler's and the assembler's
// arenas, the two programs) and gives them all back before the next case.
// The C library took some 1,200 instructions a case for them: the two
// chunks are larger than it keeps in its per-thread lists, so they took its
// general search and its merging of neighbours, and even the small blocks
// cost it over a hundred a request and give-back. Here a given-back block
// waits until a request it fits takes it again, a few dozen instructions.
//
// Two kinds of blocks:
// - Small ones, up to 1 KB, are malloc'd at the next power of two, so that
//   any kept block of a class fits any request of it: a case's small blocks
//   differ in size from case to case. A case holds a few of them at a time,
//   so the rounding costs little memory.
// - Large ones, up to 64 KB, are malloc'd at the size asked for, and taken
//   again for any request they hold. A large text asks for thousands of
//   arena chunks of one size; rounding them up would make such a run need
//   up to twice the memory.
// Larger blocks are not kept, and each power of two keeps at most four, so
// the cache holds about half a megabyte at worst.
//
// Every block starts with a header that holds its size, so that Heap_Free
// knows where the block goes, and whether it waits already: a block given
// back twice stops the program, as the C library's own check would. The
// header is as large as the strictest alignment, so the caller's part keeps
// malloc's alignment. It costs 16 bytes a block: a large text's thousands of
// arena chunks take some 0.3 % more memory than with malloc alone.
//
// Underneath, a big input's arena chunks come from the huge-page regions
// (utils/hugepages.h), as they do through the library's own heap door.
//
// When malloc refuses a block, the cache gives back every block it keeps
// and asks once more, so a run near its memory limit is not short of what
// the cache holds.
//
// Under AddressSanitizer the cache poisons the end of each block beyond the
// size asked for, and a whole block while it waits, so overflows, uses of a
// waiting block and second give-backs are reported; only a block taken
// again at once has no quarantine.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "velk/utils/assert.h"
#include "velk/utils/heap.h"
#include "velk/utils/hugepages.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELK_BLOCK_CACHE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELK_BLOCK_CACHE_ASAN 1
#endif
#endif

#ifdef VELK_BLOCK_CACHE_ASAN
#include <sanitizer/asan_interface.h>
#define POISON(addr, size) ASAN_POISON_MEMORY_REGION(addr, size)
#define UNPOISON(addr, size) ASAN_UNPOISON_MEMORY_REGION(addr, size)
#else
#define POISON(addr, size) ((void)(addr), (void)(size))
#define UNPOISON(addr, size) ((void)(addr), (void)(size))
#endif

namespace velk {

namespace {

// Small blocks are 16 bytes to 1 KB; large ones above that, to 64 KB.
constexpr int SMALLEST_SHIFT = 4;
constexpr int SMALL_SHIFT = 10;
constexpr int LARGEST_SHIFT = 16;
constexpr size_t SMALL_LIMIT = size_t{1} << SMALL_SHIFT;
constexpr size_t LARGE_LIMIT = size_t{1} << LARGEST_SHIFT;
// Large blocks are kept by the power of two at or below their size; 64 KB
// itself joins the power below.
constexpr int SHELF_COUNT = LARGEST_SHIFT;
// A case holds one or two blocks of most powers of two at a time; four
// leave room for a case unlike the one before.
constexpr int KEPT_PER_SHELF = 4;

struct alignas(alignof(std::max_align_t)) Header {
    size_t size;   // the bytes malloc'd after the header
    bool waiting;  // kept by the cache, not the caller's
};
static_assert(sizeof(Header) == alignof(std::max_align_t));

// The kept small blocks of one power of two, all of that size: a stack.
struct SmallShelf {
    Header *blocks[KEPT_PER_SHELF];
    int count;
};

// The kept large blocks of one power of two, with their sizes beside them
// so that a search reads no block; a size of 0 marks a free place.
struct LargeShelf {
    Header *blocks[KEPT_PER_SHELF];
    size_t sizes[KEPT_PER_SHELF];
    int next_out;  // the place to empty next when all are taken
};

// Blocks still waiting when the program ends are left to the system; they
// stay reachable from here, so leak checkers do not count them.
struct Cache {
    SmallShelf small[SMALL_SHIFT + 1];  // by the power of two of their size
    LargeShelf large[SHELF_COUNT];
};

void give_back_all();

#ifdef VELK_BLOCK_CACHE_PER_THREAD
// velk runs its cases on several threads: each keeps the blocks it gives
// back, and a thread that ends gives them to malloc. A block may come back
// on another thread than the one it was taken on; that thread keeps it then.
// The end of a thread is heard through a thread key, which takes no memory
// (a thread_local object with a destructor would have to allocate to
// register it, and could fail at no memory only by aborting).
thread_local Cache cache;
// A chunk of the huge-page regions that waited here would keep its whole
// region from giving its memory back when the region's other chunks come
// back: velk's peak on a 10 MB case grew from 189 to 221 MB with them kept.
// velk-test keeps them, as it did before velk used this cache.
constexpr bool KEEP_REGION_CHUNKS = false;
thread_local bool keeping;  // the key will give this thread's blocks back
pthread_key_t thread_end;
pthread_once_t thread_end_once = PTHREAD_ONCE_INIT;
bool thread_end_made;

void on_thread_end(void *)
{
    give_back_all();
    keeping = false;
}

void make_thread_end()
{
    thread_end_made = pthread_key_create(&thread_end, on_thread_end) == 0;
}

// Whether this thread may keep a block: its blocks go back when it ends.
bool may_keep()
{
    if (keeping) return true;
    pthread_once(&thread_end_once, make_thread_end);
    keeping = thread_end_made && pthread_setspecific(thread_end, &cache) == 0;
    return keeping;
}
#else
// velk-test runs its cases on one thread, the only one that calls these.
Cache cache;
constexpr bool KEEP_REGION_CHUNKS = true;

constexpr bool may_keep()
{
    return true;
}
#endif

// The power of two at or below size, which is not 0.
int floor_shift(size_t size)
{
    return 63 - __builtin_clzll(static_cast<unsigned long long>(size));
}

// The caller's part of a block that has just been taken: size bytes of a
// block whose own part holds capacity.
void *hand_out(Header *header, size_t size, size_t capacity)
{
    UNPOISON(header, sizeof(Header));
    header->waiting = false;
    void *payload = header + 1;
    UNPOISON(payload, size);
    POISON(static_cast<char *>(payload) + size, capacity - size);
    return payload;
}

void give_back(Header *header, size_t size)
{
    UNPOISON(header, sizeof(Header) + size);
    if (!HugePages_GiveBack(header)) free(header);
}

// Marks a block as waiting, poisoned to the end of its size bytes.
void set_waiting(Header *header, size_t size)
{
    header->waiting = true;
    POISON(header, sizeof(Header) + size);
}

void give_back_all()
{
    for (int shift = 0; shift <= SMALL_SHIFT; shift++) {
        SmallShelf &shelf = cache.small[shift];
        for (int i = 0; i < shelf.count; i++) give_back(shelf.blocks[i], size_t{1} << shift);
        shelf.count = 0;
    }
    for (LargeShelf &shelf : cache.large)
        for (int i = 0; i < KEPT_PER_SHELF; i++)
            if (shelf.sizes[i] != 0) {
                give_back(shelf.blocks[i], shelf.sizes[i]);
                shelf.sizes[i] = 0;
            }
}

// A block of bytes, a big input's arena chunk from the huge-page regions.
Header *allocate(size_t bytes)
{
    if (void *chunk = HugePages_TakeChunk(bytes)) return static_cast<Header *>(chunk);
    void *block = malloc(bytes);
    HugePages_Advise(block, bytes);
    return static_cast<Header *>(block);
}

// A new block of capacity bytes, handed out for size of them; null when
// malloc refuses it even with the cache emptied.
void *new_block(size_t size, size_t capacity)
{
    Header *header = allocate(sizeof(Header) + capacity);
    if (header == nullptr) {
        give_back_all();
        header = allocate(sizeof(Header) + capacity);
        if (header == nullptr) return nullptr;
    }
    header->size = capacity;
    return hand_out(header, size, capacity);
}

// ---------------------------------------------------------------------------
// Small blocks: a stack per power of two
// ---------------------------------------------------------------------------

// The power of two that a small request of size bytes is rounded up to.
int small_shift(size_t size)
{
    if (size <= (size_t{1} << SMALLEST_SHIFT)) return SMALLEST_SHIFT;
    return floor_shift(size - 1) + 1;
}

void *take_small(size_t size)
{
    int shift = small_shift(size);
    size_t capacity = size_t{1} << shift;
    SmallShelf &shelf = cache.small[shift];
    if (shelf.count > 0) return hand_out(shelf.blocks[--shelf.count], size, capacity);
    return new_block(size, capacity);
}

// Keeps a small block of capacity bytes; false when its shelf is full (or
// this thread may not keep it), and then the caller gives it back.
bool keep_small(Header *header, size_t capacity)
{
    SmallShelf &shelf = cache.small[floor_shift(capacity)];
    if (shelf.count == KEPT_PER_SHELF || !may_keep()) return false;
    set_waiting(header, capacity);
    shelf.blocks[shelf.count++] = header;
    return true;
}

// ---------------------------------------------------------------------------
// Large blocks: kept at their own size
// ---------------------------------------------------------------------------

// The shelf of a large size.
LargeShelf &large_shelf(size_t size)
{
    int shift = floor_shift(size);
    return cache.large[shift < SHELF_COUNT ? shift : SHELF_COUNT - 1];
}

void *take_large(size_t size)
{
    LargeShelf &shelf = large_shelf(size);
    for (int i = 0; i < KEPT_PER_SHELF; i++) {
        size_t kept = shelf.sizes[i];
        if (kept >= size) {
            shelf.sizes[i] = 0;
            return hand_out(shelf.blocks[i], size, kept);
        }
    }
    return new_block(size, size);
}

// When every place is taken, one of the kept blocks makes room, each place
// in turn, so that sizes no case asks for any more do not hold the places.
void keep_large(Header *header, size_t size)
{
    if (!KEEP_REGION_CHUNKS && HugePages_GiveBack(header)) return;
    if (!may_keep()) {
        give_back(header, size);
        return;
    }
    LargeShelf &shelf = large_shelf(size);
    int place = 0;
    while (place < KEPT_PER_SHELF && shelf.sizes[place] != 0) place++;
    if (place == KEPT_PER_SHELF) {
        place = shelf.next_out;
        shelf.next_out = (place + 1) % KEPT_PER_SHELF;
        give_back(shelf.blocks[place], shelf.sizes[place]);
    }
    set_waiting(header, size);
    shelf.blocks[place] = header;
    shelf.sizes[place] = size;
}

// Heap_Free for every block but a small one kept: out of line, so that the
// common give-back, a small block to its shelf, saves no registers (their
// saving and restoring took a third of Heap_Free's instructions).
[[gnu::noinline]] void free_other(Header *header, size_t size)
{
    if (size > SMALL_LIMIT && size <= LARGE_LIMIT)
        keep_large(header, size);
    else
        give_back(header, size);
}

}  // namespace

void *Heap_Malloc(size_t size)
{
    if (size <= SMALL_LIMIT) return take_small(size);
    if (size <= LARGE_LIMIT) return take_large(size);
    if (size > SIZE_MAX - sizeof(Header)) return nullptr;
    return new_block(size, size);
}

void Heap_Free(void *addr)
{
    if (addr == nullptr) return;
    Header *header = static_cast<Header *>(addr) - 1;
    // Under the sanitizer the header of a waiting block is poisoned, so a
    // second give-back is reported by this read already.
    bool given_back_twice = header->waiting;
    VELK_ASSERT(!given_back_twice);
    size_t size = header->size;
    if (size <= SMALL_LIMIT && keep_small(header, size)) return;
    free_other(header, size);
}

}  // namespace velk
