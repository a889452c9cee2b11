/*
 * Pins down the arena's placement arithmetic, its block requests and its release order by running
 * real arenas on recording hooks. ArenaHooks numbers each call, keeps the blocks it granted and
 * the order they were freed in, and can refuse chosen calls, so a test compares its records with
 * what the arena returned. The parameterized cases turn each address into a chunk and offset
 * through Placement. The other tests cover the header fields, memory supplied by the caller,
 * release, refused blocks and broken preconditions. In arenas made by BPAlloc_Init2, block 0 is
 * the header with the first chunk inside it, so added chunks count from 1.
 */
#include "velk/utils/bpalloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation.h"
#include "failing_heap.h"

using namespace velk;
using velk::detail::default_fn_free;
using velk::detail::default_fn_malloc;

namespace {

// Where an object landed: which chunk (0 is the embedded first chunk, k the
// k-th added one) and its offset from that chunk's body start.
std::string Placement(BPAlloc *alloc, const ArenaHooks &hooks, const void *addr)
{
    const char *p = static_cast<const char *>(addr);
    const char *first_body = reinterpret_cast<const char *>(alloc) + sizeof(BPAlloc);
    // Blocks after the header block are the added chunks, in order.
    for (size_t k = hooks.granted.size(); k-- > 1;) {
        // The loop test compares before it decrements, so k runs from the newest block down to 1
        // and never reaches block 0. The size of BPAllocChunk is skipped because offsets count
        // from the chunk's body, not from the block.
        const char *body = static_cast<const char *>(hooks.granted[k]) + sizeof(BPAllocChunk);
        if (p >= body && p <= body + hooks.granted_sizes[k])
            return std::to_string(k) + "+" + std::to_string(p - body);
    }
    // An address found in none of the added chunks is taken to lie in the embedded one, whose body
    // starts right after the BPAlloc header.
    return "0+" + std::to_string(p - first_body);
}

// ---- Chunk and alignment rules ---------------------------------------------

struct ChunkCase {
    const char *name;
    int first_size;
    int chunk_size;
    std::vector<int> requests;
    const char *placements;   // one "chunk+offset" per request
    // These include the 8-byte chunk header: a 5000-byte request needs 8 for its gap and 8 for the
    // header, hence 5016.
    const char *chunk_sizes;  // sizes asked of fn_malloc for added chunks
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// ChunkCase.
void PrintTo(const ChunkCase &c, std::ostream *os)
{
    *os << c.name;
}

class BPAllocChunkTest : public testing::TestWithParam<ChunkCase> {};

TEST_P(BPAllocChunkTest, PlacesObjectsAndAddsChunks)
{
    const ChunkCase &c = GetParam();
    // Declared before the arena so that it is destroyed after it; the arena keeps its address as
    // userp.
    ArenaHooks hooks;
    ArenaPtr alloc(
        BPAlloc_Init2(c.first_size, c.chunk_size, &hooks, ArenaHooks_Malloc, ArenaHooks_Free));
    ASSERT_NE(alloc, nullptr);

    std::string placements, chunk_sizes;
    for (int req : c.requests) {
        void *addr = BPAlloc_Malloc(alloc.get(), req);
        ASSERT_NE(addr, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(addr) % 8, 0u);
        placements += (placements.empty() ? "" : " ") + Placement(alloc.get(), hooks, addr);
    }
    // Starts at 1 because entry 0 is the header block, which the table does not list.
    for (size_t k = 1; k < hooks.sizes.size(); k++)
        chunk_sizes += (k > 1 ? " " : "") + std::to_string(hooks.sizes[k]);
    EXPECT_EQ(placements, c.placements);
    EXPECT_EQ(chunk_sizes, c.chunk_sizes);
}

// An object starts 8 bytes past the cursor, rounded up to a multiple of 8, and must end within the
// chunk. For requests 3, 8, 13 and 16, the first takes 8 to 11, so the next starts at 19 rounded
// to 24 and ends at 32, the third starts at 40 and ends at 53, and the last starts at 61 rounded
// to 64. A request that does not fit gets a new chunk of the larger of chunk_size and the request
// plus 8. The case names become test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, BPAllocChunkTest,
    testing::Values(
        ChunkCase{"FirstChunkHoldsExactly4088", -1, -1, {4088}, "0+8", ""},
        ChunkCase{"OneByteMoreAddsChunkOf4097", -1, -1, {4089}, "1+8", "4105"},
        ChunkCase{"LargeRequestGetsItsOwnChunk", -1, -1, {5000, 1}, "1+8 2+8", "5016 4104"},
        ChunkCase{"ZeroByteRequestsAre8Apart", -1, -1, {0, 0}, "0+8 0+16", ""},
        ChunkCase{"OneByteRequestsAre16Apart", -1, -1, {1, 1, 1}, "0+8 0+24 0+40", ""},
        ChunkCase{"GapThenRoundUp", -1, -1, {3, 8, 13, 16}, "0+8 0+24 0+40 0+64", ""},
        ChunkCase{"RestOfAFullChunkIsAbandoned", 64, 64, {40, 8, 0, 0}, "0+8 0+56 1+8 1+16", "72"},
        ChunkCase{"ChunkSizeIsAMinimum", 16, 100, {9, 1}, "1+8 1+32", "108"},
        ChunkCase{"EmptyFirstChunk", 0, 0, {0, 4}, "1+8 2+8", "16 20"}),
    [](const testing::TestParamInfo<ChunkCase> &info) { return std::string(info.param.name); });

TEST(BPAllocInit, HeaderBlockHoldsTheFirstChunk)
{
    struct Row {
        int first_size, chunk_size;
        int expected_first, expected_chunk;
    };
    // A negative chunk_size means 4096, and a negative first_size follows the resulting chunk
    // size, so {-1, 100} gives 100 for both. Zero is a real size and is kept.
    for (Row r : {Row{-1, -1, 4096, 4096}, Row{-1, 100, 100, 100}, Row{10, -1, 10, 4096},
                  Row{0, 0, 0, 0}}) {
        ArenaHooks hooks;
        ArenaPtr alloc(
            BPAlloc_Init2(r.first_size, r.chunk_size, &hooks, ArenaHooks_Malloc, ArenaHooks_Free));
        ASSERT_NE(alloc, nullptr);
        ASSERT_EQ(hooks.sizes.size(), 1u);
        // The block is 8 bytes larger than header and body together, yet size reports the body
        // without them.
        EXPECT_EQ(hooks.sizes[0], static_cast<int>(sizeof(BPAlloc)) + r.expected_first + 8);
        EXPECT_EQ(static_cast<void *>(alloc.get()), hooks.granted[0]);
        EXPECT_EQ(alloc->flags, 0);
        EXPECT_EQ(alloc->size, r.expected_first);
        EXPECT_EQ(alloc->chunk_size, r.expected_chunk);
        EXPECT_EQ(alloc->used, 0);
        EXPECT_EQ(alloc->tail, &alloc->head);
        EXPECT_EQ(alloc->head.prev, nullptr);
        EXPECT_EQ(alloc->userp, &hooks);
    }
}

// Without a malloc hook, the free hook and the context are dropped as well. The context has to go
// because the default hooks assert that userp is null.
TEST(BPAllocInit, NullMallocHookMeansTheProcessHeapWhateverElseIsPassed)
{
    ArenaHooks hooks;
    int live_before = FailingHeap_Live();
    BPAlloc *alloc = BPAlloc_Init2(-1, -1, &hooks, nullptr, ArenaHooks_Free);
    ASSERT_NE(alloc, nullptr);
    EXPECT_EQ(alloc->fn_malloc, default_fn_malloc);
    EXPECT_EQ(alloc->fn_free, default_fn_free);
    EXPECT_EQ(alloc->userp, nullptr);
    ASSERT_NE(BPAlloc_Malloc(alloc, 10000), nullptr);
    // Two blocks: the header, and the chunk added because 10000 bytes exceed the first chunk.
    EXPECT_EQ(FailingHeap_Live() - live_before, 2);
    BPAlloc_Free(alloc);
    EXPECT_EQ(FailingHeap_Live(), live_before);
    EXPECT_EQ(hooks.calls, 0);
    EXPECT_TRUE(hooks.freed.empty());
}

TEST(BPAllocInit, RefusedHeaderBlockGivesNull)
{
    ArenaHooks hooks;
    hooks.refuse_from = 1;
    EXPECT_EQ(BPAlloc_Init2(-1, -1, &hooks, ArenaHooks_Malloc, ArenaHooks_Free), nullptr);
    // The same outcome is checked for an arena that draws on the process heap instead of hooks.
    HeapRefusal refusal(0);
    EXPECT_EQ(BPAlloc_Init(-1), nullptr);
}

// ---- Caller memory ---------------------------------------------------------

TEST(BPAllocInit3, SizeLimits)
{
    // The arena header is built at the start of this buffer, so the buffer must be aligned for it.
    alignas(8) static char mem[1024];
    const int header = static_cast<int>(sizeof(BPAlloc));
    struct Row {
        int mem_size;
        bool made;
        int body;
    };
    // The smallest usable buffer is the header plus 8 bytes, the gap in front of a single
    // zero-byte object. One byte less gives null.
    for (Row r : {Row{0, false, 0}, Row{header + 7, false, 0}, Row{header + 8, true, 8},
                  Row{1024, true, 1024 - header}}) {
        SCOPED_TRACE(r.mem_size);
        BPAlloc *alloc = BPAlloc_Init3(mem, r.mem_size, -1, nullptr, nullptr, nullptr);
        EXPECT_EQ(alloc != nullptr, r.made);
        if (alloc == nullptr) continue;
        EXPECT_EQ(static_cast<void *>(alloc), static_cast<void *>(mem));
        EXPECT_EQ(alloc->flags, BPALLOC_CALLER_MEMORY);
        EXPECT_EQ(alloc->size, r.body);
        EXPECT_EQ(alloc->chunk_size, BPALLOC_DEFAULT_CHUNK);
        EXPECT_EQ(alloc->fn_malloc, default_fn_malloc);
        BPAlloc_Free(alloc);
    }
}

TEST(BPAllocInit3, BodyIsTheRestOfTheCallersMemory)
{
    alignas(8) static char mem[512];
    ArenaHooks hooks;
    BPAlloc *alloc =
        BPAlloc_Init3(mem, sizeof(mem), 64, &hooks, ArenaHooks_Malloc, ArenaHooks_Free);
    ASSERT_NE(alloc, nullptr);
    const int body = static_cast<int>(sizeof(mem) - sizeof(BPAlloc));
    // The largest request that fits, since 8 bytes of the body go to the gap before the object.
    char *first = static_cast<char *>(BPAlloc_Malloc(alloc, body - 8));
    EXPECT_EQ(first, mem + sizeof(BPAlloc) + 8);
    EXPECT_EQ(hooks.calls, 0) << "the caller's memory holds the first object whole";
    // The body is now full, and even a zero-byte object needs its 8-byte gap, so this adds a
    // chunk.
    EXPECT_NE(BPAlloc_Malloc(alloc, 0), nullptr);
    EXPECT_EQ(hooks.calls, 1);
    // Entry 0 is already an added chunk here, because the header took no hook call.
    EXPECT_EQ(hooks.sizes[0], 64 + 8);
    BPAlloc_Free(alloc);
}

// ---- Release ---------------------------------------------------------------

TEST(BPAllocFree, GivesBackNewestChunkFirstThenTheHeader)
{
    ArenaHooks hooks;
    BPAlloc *alloc = BPAlloc_Init2(-1, -1, &hooks, ArenaHooks_Malloc, ArenaHooks_Free);
    ASSERT_NE(alloc, nullptr);
    // Each 5000-byte object needs a chunk of 5008 and fills it, so the two requests add two
    // chunks.
    ASSERT_NE(BPAlloc_Malloc(alloc, 5000), nullptr);
    ASSERT_NE(BPAlloc_Malloc(alloc, 5000), nullptr);
    ASSERT_EQ(hooks.granted.size(), 3u);
    BPAlloc_Free(alloc);
    std::vector<void *> expected = {hooks.granted[2], hooks.granted[1], hooks.granted[0]};
    EXPECT_EQ(hooks.freed, expected);
    EXPECT_TRUE(hooks.live.empty());
}

TEST(BPAllocFree, CallerMemoryIsNeverGivenBack)
{
    alignas(8) static char mem[256];
    ArenaHooks hooks;
    BPAlloc *alloc =
        BPAlloc_Init3(mem, sizeof(mem), -1, &hooks, ArenaHooks_Malloc, ArenaHooks_Free);
    ASSERT_NE(alloc, nullptr);
    ASSERT_NE(BPAlloc_Malloc(alloc, 4096), nullptr);
    ASSERT_NE(BPAlloc_Malloc(alloc, 4096), nullptr);
    ASSERT_EQ(hooks.granted.size(), 2u);
    BPAlloc_Free(alloc);
    // Both granted blocks are added chunks; mem itself must not show up among the freed ones.
    std::vector<void *> expected = {hooks.granted[1], hooks.granted[0]};
    EXPECT_EQ(hooks.freed, expected);
}

// A null free hook is kept as null, unlike a null malloc hook, which brings in the default pair.
TEST(BPAllocFree, NullFreeHookGivesNothingBack)
{
    ArenaHooks hooks;  // releases the blocks itself when the test ends
    BPAlloc *alloc = BPAlloc_Init2(-1, -1, &hooks, ArenaHooks_Malloc, nullptr);
    ASSERT_NE(alloc, nullptr);
    EXPECT_EQ(alloc->fn_free, nullptr);
    ASSERT_NE(BPAlloc_Malloc(alloc, 5000), nullptr);
    BPAlloc_Free(alloc);
    EXPECT_TRUE(hooks.freed.empty());
    EXPECT_EQ(hooks.live.size(), 2u);
}

// ---- Refused chunks --------------------------------------------------------

TEST(BPAllocMalloc, RefusedChunkGivesNullAndLeavesTheArenaUsable)
{
    ArenaHooks hooks;
    ArenaPtr alloc(BPAlloc_Init2(-1, -1, &hooks, ArenaHooks_Malloc, ArenaHooks_Free));
    ASSERT_NE(alloc, nullptr);
    int *kept = static_cast<int *>(BPAlloc_Malloc(alloc.get(), sizeof(int)));
    ASSERT_NE(kept, nullptr);
    *kept = 1234;

    // Calls count from 1 and the header was call 1, so this refuses the next chunk only, and a
    // later request can succeed.
    hooks.refuse = {2};
    EXPECT_EQ(BPAlloc_Malloc(alloc.get(), 5000), nullptr);
    EXPECT_EQ(alloc->tail, &alloc->head) << "a refused chunk must not be linked";

    void *small = BPAlloc_Malloc(alloc.get(), 16);
    // The int ends at offset 12, so without the refusal this object would start at 20 rounded up
    // to 24. The refused request had already advanced the cursor, which puts it at 32.
    EXPECT_EQ(Placement(alloc.get(), hooks, small), "0+32") << "the cursor moved past one gap";
    void *large = BPAlloc_Malloc(alloc.get(), 5000);
    ASSERT_NE(large, nullptr);
    // Chunk 1, although it came from the third call: the refused call left no granted block
    // behind.
    EXPECT_EQ(Placement(alloc.get(), hooks, large), "1+8");
    EXPECT_EQ(*kept, 1234);
}

// ---- Contract violations ---------------------------------------------------

using BPAllocDeathTest = testing::Test;

TEST_F(BPAllocDeathTest, NullArenaStops)
{
    EXPECT_DEATH(BPAlloc_Malloc(nullptr, 8), "alloc != NULL");
}

TEST_F(BPAllocDeathTest, NegativeRequestStops)
{
    // The arena is made inside the statement, so it exists only in the child process that dies.
    EXPECT_DEATH(
        {
            BPAlloc *alloc = BPAlloc_Init(-1);
            BPAlloc_Malloc(alloc, -1);
        },
        "req_size >= 0");
}

TEST_F(BPAllocDeathTest, DefaultHookWithAContextStops)
{
    int context = 0;
    EXPECT_DEATH(default_fn_malloc(&context, 8), "userp == NULL");
}

}  // namespace
