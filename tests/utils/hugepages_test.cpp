// The heap doors' memory: arena chunks from the huge-page regions, any
// other size from malloc, every block aligned, apart from every other live
// block and keeping its bytes, on one thread and on several at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "live_blocks.h"
#include "velk/utils/bpalloc.h"
#include "velk/utils/hugepages.h"

using namespace velk;

#if defined(__SANITIZE_ADDRESS__)
#define HUGEPAGES_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HUGEPAGES_TEST_ASAN 1
#endif
#endif

namespace {

// Under AddressSanitizer the regions are off: every block comes from malloc.
#ifdef HUGEPAGES_TEST_ASAN
constexpr bool kRegionsOn = false;
#else
constexpr bool kRegionsOn = true;
#endif

constexpr size_t kChunkBlock = BPALLOC_DEFAULT_CHUNK + sizeof(BPAllocChunk);

// A heap door over the regions, as heap.cpp is.
void *door_malloc(size_t size)
{
    if (void *chunk = HugePages_TakeChunk(size)) return chunk;
    void *block = malloc(size);
    HugePages_Advise(block, size);
    return block;
}

void door_free(void *addr)
{
    if (!HugePages_GiveBack(addr)) free(addr);
}

// Every size the regions serve (a chunk with a door's header of 0 to 48
// bytes), their neighbours that malloc serves, an arena's header block and
// a block large enough for huge pages of its own.
const size_t kSizes[] = {0,
                         1,
                         4096,
                         kChunkBlock - 1,
                         kChunkBlock,
                         kChunkBlock + 1,
                         kChunkBlock + 15,
                         kChunkBlock + 16,
                         kChunkBlock + 17,
                         kChunkBlock + 32,
                         kChunkBlock + 47,
                         kChunkBlock + 48,
                         kChunkBlock + 49,
                         sizeof(BPAlloc) + BPALLOC_DEFAULT_CHUNK + 8,
                         size_t{5} << 20};

// A random run of requests and give-backs over the sizes above, with many
// chunks live at once: no two live blocks overlap, each is aligned and
// keeps its bytes until it is given back. False at the first fault.
bool random_run(unsigned seed, int steps)
{
    std::mt19937 rng(seed);
    std::vector<LiveBlock> live;
    unsigned char next_fill = static_cast<unsigned char>(seed);
    for (int step = 0; step < steps; step++) {
        if (!live.empty() && (live.size() >= 300 || rng() % 3 == 0)) {
            size_t index = rng() % live.size();
            if (!LiveBlock_Kept(live[index])) return false;
            door_free(live[index].data);
            live[index] = live.back();
            live.pop_back();
            continue;
        }
        // Mostly the default chunk, as a big input asks.
        size_t size = rng() % 2 == 0 ? kChunkBlock : kSizes[rng() % std::size(kSizes)];
        if (size > (size_t{1} << 20) && rng() % 8 != 0) size = 100;
        auto *data = static_cast<unsigned char *>(door_malloc(size));
        if (data == nullptr) return false;
        if (reinterpret_cast<uintptr_t>(data) % alignof(std::max_align_t) != 0) return false;
        live.push_back({data, size, next_fill++});
        LiveBlock_Fill(live.back());
    }
    bool ok = LiveBlocks_Apart(live);
    for (const LiveBlock &block : live) {
        ok = ok && LiveBlock_Kept(block);
        door_free(block.data);
    }
    return ok;
}

TEST(HugePages, LiveBlocksOfEverySizeStayApartAndKeepTheirBytes)
{
    std::vector<LiveBlock> blocks;
    unsigned char fill = 1;
    // Twice over, so that the second round takes the blocks the first gave back.
    for (int round = 0; round < 2; round++) {
        for (size_t size : kSizes)
            for (int copy = 0; copy < 3; copy++) {
                auto *data = static_cast<unsigned char *>(HugePages_TakeChunk(size));
                bool chunk = size >= kChunkBlock && size <= kChunkBlock + 48;
                EXPECT_EQ(data != nullptr, kRegionsOn && chunk) << size;
                if (data == nullptr) data = static_cast<unsigned char *>(door_malloc(size));
                ASSERT_NE(data, nullptr) << size;
                EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % alignof(std::max_align_t), 0u)
                    << size;
                blocks.push_back({data, size, fill++});
                LiveBlock_Fill(blocks.back());
            }
        EXPECT_TRUE(LiveBlocks_Apart(blocks));
        for (const LiveBlock &block : blocks) {
            EXPECT_TRUE(LiveBlock_Kept(block)) << block.size;
            door_free(block.data);
        }
        blocks.clear();
    }
    door_free(nullptr);
    EXPECT_FALSE(HugePages_GiveBack(nullptr));
}

TEST(HugePages, RandomRunsOnFourThreadsAtOnceKeepEveryBlock)
{
    ASSERT_TRUE(random_run(7, 20000));
    constexpr int kThreads = 4;
    std::vector<char> ok(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&ok, t] { ok[t] = random_run(100 + t, 20000) ? 1 : 0; });
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < kThreads; t++) EXPECT_TRUE(ok[t]) << "thread " << t;
}

// A big input's thousands of chunks take little more than their size.
TEST(HugePages, ChunksTakeLittleMoreThanTheirSize)
{
    constexpr int kCount = 2000;
    std::vector<char *> chunks;
    for (int i = 0; i < kCount; i++) {
        chunks.push_back(static_cast<char *>(door_malloc(kChunkBlock)));
        ASSERT_NE(chunks.back(), nullptr);
    }
    std::vector<char *> sorted = chunks;
    std::sort(sorted.begin(), sorted.end());
    // Most follow one another (a region's end may leave a gap), each in a
    // slot for the largest door's header (48 bytes), rounded to 16.
    int close = 0;
    for (size_t i = 1; i < sorted.size(); i++)
        if (sorted[i] - sorted[i - 1] <= static_cast<ptrdiff_t>(kChunkBlock + 64)) close++;
    if (kRegionsOn) {
        EXPECT_GE(close, kCount * 9 / 10);
    }
    for (char *chunk : chunks) door_free(chunk);
}

// Once a big input's chunks are all given back, the regions they filled
// give their memory back to the system (all but the one handed out from),
// so that what the program does next finds it free.
TEST(HugePages, RegionsEmptiedGiveTheirMemoryBack)
{
    if (!kRegionsOn) GTEST_SKIP() << "the regions are off under AddressSanitizer";
    if (Process_ResidentBytes() == 0) GTEST_SKIP() << "no /proc/self/statm";
    // Some 100 MB of chunks: three regions or more.
    ResidentAround r = LiveBlocks_ResidentAround(kChunkBlock, 24000, false, door_malloc, door_free);
    ASSERT_TRUE(r.taken);
    EXPECT_LT(r.emptied + (size_t{48} << 20), r.full)
        << "resident " << r.full << " then " << r.emptied;
}

// The region chunks are being handed out from keeps its pages when its
// last chunk comes back, for the next ones; HugePages_Trim gives them back
// to the system, and the chunks taken after it are whole.
TEST(HugePages, TrimGivesBackThePagesKeptForTheNextChunks)
{
    if (!kRegionsOn) GTEST_SKIP() << "the regions are off under AddressSanitizer";
    if (Process_ResidentBytes() == 0) GTEST_SKIP() << "no /proc/self/statm";
    // Some 24 MB of chunks, most of one region.
    ResidentAround r = LiveBlocks_ResidentAround(kChunkBlock, 6000, false, door_malloc, door_free);
    ASSERT_TRUE(r.taken);
    HugePages_Trim();
    size_t trimmed = Process_ResidentBytes();
    EXPECT_LT(trimmed + (size_t{16} << 20), r.emptied)
        << "resident " << r.emptied << " then " << trimmed;
    HugePages_Trim();  // nothing left to give back
    ASSERT_TRUE(random_run(11, 20000));
}

// The chunks of a stage that ends leave their regions' memory present for
// the next stage while as many chunks are still live: the next chunks and
// a large block (a compile's executable) take it without growing the
// resident memory, keep their bytes and leave the live chunks theirs; a
// large block goes back whole, and its regions hold chunks again.
TEST(HugePages, MemoryLeftByChunksIsTakenByTheNextChunksAndALargeBlock)
{
    if (!kRegionsOn) GTEST_SKIP() << "the regions are off under AddressSanitizer";
    if (Process_ResidentBytes() == 0) GTEST_SKIP() << "no /proc/self/statm";
    // Some 80 MB live and 80 MB left: the second half fills two regions or more.
    constexpr int kCount = 40000;
    std::vector<LiveBlock> live;
    std::vector<char *> left;
    for (int i = 0; i < kCount; i++) {
        auto *data = static_cast<unsigned char *>(door_malloc(kChunkBlock));
        ASSERT_NE(data, nullptr);
        if (i < kCount / 2) {
            live.push_back({data, kChunkBlock, static_cast<unsigned char>(i)});
            LiveBlock_Fill(live.back());
        } else {
            memset(data, 1, kChunkBlock);
            left.push_back(reinterpret_cast<char *>(data));
        }
    }
    for (char *chunk : left) door_free(chunk);
    size_t before = Process_ResidentBytes();
    constexpr size_t kSlack = size_t{8} << 20;

    // Below 4 MB a block is no large one, even with empty regions at hand.
    EXPECT_EQ(HugePages_TakeChunk((size_t{4} << 20) - 1), nullptr);
    // A large block of 40 MB spans two regions.
    constexpr size_t kLarge = size_t{40} << 20;
    auto *large = static_cast<unsigned char *>(HugePages_TakeChunk(kLarge));
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(large) % alignof(std::max_align_t), 0u);
    LiveBlock block = {large, kLarge, 77};
    LiveBlock_Fill(block);
    EXPECT_LT(Process_ResidentBytes(), before + kSlack) << "the large block took new memory";
    live.push_back(block);
    EXPECT_TRUE(LiveBlocks_Apart(live));
    live.pop_back();
    EXPECT_TRUE(LiveBlock_Kept(block));
    EXPECT_TRUE(HugePages_GiveBack(large));

    // The next stage's chunks take the same memory again.
    for (int i = 0; i < kCount / 2; i++) {
        auto *data = static_cast<unsigned char *>(door_malloc(kChunkBlock));
        ASSERT_NE(data, nullptr);
        memset(data, 2, kChunkBlock);
        left[static_cast<size_t>(i)] = reinterpret_cast<char *>(data);
    }
    EXPECT_LT(Process_ResidentBytes(), before + kSlack) << "the chunks took new memory";
    for (const LiveBlock &chunk : live) EXPECT_TRUE(LiveBlock_Kept(chunk));
    for (char *chunk : left) door_free(chunk);
    for (const LiveBlock &chunk : live) door_free(chunk.data);
}

}  // namespace
