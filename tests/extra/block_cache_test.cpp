// velk-test's block cache: every block it hands out is as large as asked,
// aligned, and nobody else's until it is given back, across sizes,
// reuse and the blocks too large to keep. Built a second time as velk's
// cache, one per thread (VELK_BLOCK_CACHE_PER_THREAD), with a test of
// threads that give back each other's blocks and end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "live_blocks.h"
#include "velk/utils/bpalloc.h"
#include "velk/utils/heap.h"

#if defined(__SANITIZE_ADDRESS__)
#define BLOCK_CACHE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BLOCK_CACHE_TEST_ASAN 1
#endif
#endif
#ifdef BLOCK_CACHE_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

using namespace velk;

namespace {

bool aligned(const void *p)
{
    return reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t) == 0;
}

// Sizes on both sides of powers of two, the arenas' 4 KB chunks, and
// blocks past the largest kept.
const size_t kEdgeSizes[] = {0,    1,    63,   64,   65,    127,   128,   129,   1000,
                             4095, 4096, 4097, 8191, 32768, 65535, 65536, 65537, 1 << 20};

TEST(BlockCache, EverySizeIsAlignedAndWritableWhole)
{
    // Twice over, so the second round takes the blocks the first gave back.
    for (int round = 0; round < 2; round++) {
        std::vector<LiveBlock> blocks;
        for (size_t size : kEdgeSizes) {
            auto *data = static_cast<unsigned char *>(Heap_Malloc(size));
            ASSERT_NE(data, nullptr) << size;
            EXPECT_TRUE(aligned(data)) << size;
            blocks.push_back({data, size, static_cast<unsigned char>(size)});
            LiveBlock_Fill(blocks.back());
        }
        for (const LiveBlock &block : blocks) {
            EXPECT_TRUE(LiveBlock_Kept(block)) << block.size;
            Heap_Free(block.data);
        }
    }
}

// A long random run of requests and give-backs, many of about one size at
// once (more than the cache keeps): no two live blocks overlap, and each
// keeps its bytes until it is given back.
TEST(BlockCache, LiveBlocksNeverOverlapAndKeepTheirBytes)
{
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> pick_size_kind(0, 9);
    std::vector<LiveBlock> live;
    unsigned char next_fill = 1;
    for (int step = 0; step < 20000; step++) {
        bool give_back = !live.empty() && (live.size() >= 40 || rng() % 2 == 0);
        if (give_back) {
            size_t index = rng() % live.size();
            ASSERT_TRUE(LiveBlock_Kept(live[index])) << "step " << step;
            Heap_Free(live[index].data);
            live[index] = live.back();
            live.pop_back();
            continue;
        }
        size_t size;
        switch (pick_size_kind(rng)) {
            case 0:
                size = kEdgeSizes[rng() % std::size(kEdgeSizes)];
                break;
            case 1:
                size = 65536 + rng() % 70000;
                break;
            case 2:
            case 3:
                size = 4096;
                break;
            default:
                size = rng() % 5000;
                break;
        }
        auto *data = static_cast<unsigned char *>(Heap_Malloc(size));
        ASSERT_NE(data, nullptr);
        ASSERT_TRUE(aligned(data));
        live.push_back({data, size, next_fill++});
        LiveBlock_Fill(live.back());

        ASSERT_TRUE(LiveBlocks_Apart(live)) << "step " << step;
    }
    for (const LiveBlock &block : live) {
        EXPECT_TRUE(LiveBlock_Kept(block));
        Heap_Free(block.data);
    }
}

// Many blocks of one size given back at once, next to waiting blocks of
// twice the size, then both taken again: a cache that keeps more than it
// has room for, or hands out a block too small, shows here.
TEST(BlockCache, BurstsOfNeighbouringClassesStayApart)
{
    constexpr int kBurst = 12;
    for (size_t size = 64; size <= 65536; size *= 2) {
        size_t sizes[2] = {size, size * 2};
        std::vector<LiveBlock> blocks;
        for (size_t s : sizes)
            for (int i = 0; i < kBurst; i++)
                blocks.push_back({static_cast<unsigned char *>(Heap_Malloc(s)), s, 0});
        // The larger first, so that they wait while the burst of smaller ones comes back.
        for (int i = kBurst; i < 2 * kBurst; i++) Heap_Free(blocks[i].data);
        for (int i = 0; i < kBurst; i++) Heap_Free(blocks[i].data);
        blocks.clear();
        unsigned char fill = 1;
        for (size_t s : {sizes[1], sizes[0]})
            for (int i = 0; i < kBurst; i++) {
                auto *data = static_cast<unsigned char *>(Heap_Malloc(s));
                ASSERT_NE(data, nullptr);
                blocks.push_back({data, s, fill++});
                LiveBlock_Fill(blocks.back());
            }
        EXPECT_TRUE(LiveBlocks_Apart(blocks));
        for (const LiveBlock &block : blocks) EXPECT_TRUE(LiveBlock_Kept(block)) << block.size;
        for (const LiveBlock &block : blocks) Heap_Free(block.data);
    }
}

// A large text asks for thousands of blocks of one size above 1 KB: they
// take the memory malloc would give them, not a rounded-up size. (The
// default arena chunks come from the huge-page regions instead; a chunk
// for a larger object is one such size.)
TEST(BlockCache, SameSizedLargeBlocksTakeNoMoreMemoryThanAsked)
{
#if !defined(__GLIBC__) || defined(BLOCK_CACHE_TEST_ASAN)
    // The sanitizer's allocator keeps no statistics in the C library's.
    GTEST_SKIP() << "reads the C library's heap statistics";
#else
    constexpr size_t kChunk = 5000;
    constexpr int kCount = 2000;
    std::vector<void *> chunks;
    size_t before = mallinfo2().uordblks;
    for (int i = 0; i < kCount; i++) {
        chunks.push_back(Heap_Malloc(kChunk));
        ASSERT_NE(chunks.back(), nullptr);
    }
    size_t used = mallinfo2().uordblks - before;
    // Each block may carry a header and malloc's own bookkeeping.
    EXPECT_LE(used, kCount * (kChunk + 64));
    for (void *chunk : chunks) Heap_Free(chunk);
#endif
}

TEST(BlockCache, GivingBackNullDoesNothing)
{
    Heap_Free(nullptr);
    void *block = Heap_Malloc(100);
    ASSERT_NE(block, nullptr);
    Heap_Free(block);
}

// Under AddressSanitizer every handed-out block, new or taken again, is
// addressable exactly as far as was asked, and a block given back is
// poisoned while it waits. Sixteen of each size at once: more than the cache
// keeps, so that both new and kept blocks are among them.
TEST(BlockCache, PoisonsWhatTheCallerMustNotTouch)
{
#ifndef BLOCK_CACHE_TEST_ASAN
    GTEST_SKIP() << "needs AddressSanitizer";
#else
    constexpr int kAtOnce = 16;
    for (size_t size : {size_t{1}, size_t{100}, size_t{4000}, size_t{70000}}) {
        for (int round = 0; round < 2; round++) {
            char *blocks[kAtOnce];
            for (char *&data : blocks) {
                data = static_cast<char *>(Heap_Malloc(size));
                ASSERT_NE(data, nullptr);
                EXPECT_EQ(__asan_region_is_poisoned(data, size), nullptr) << size;
                EXPECT_TRUE(__asan_address_is_poisoned(data + size)) << size;
            }
            for (char *data : blocks) {
                Heap_Free(data);
                EXPECT_TRUE(__asan_address_is_poisoned(data)) << size;
            }
        }
    }
#endif
}

#ifdef VELK_BLOCK_CACHE_PER_THREAD
// Threads take blocks, give back the blocks another thread took, and end:
// every block stays apart from the others and keeps its bytes, and each
// thread's kept blocks go back to malloc when it ends. One malloc arena for
// every thread, so that the C library's statistics see all of them.
TEST(ThreadBlockCache, ThreadsGiveBackEachOthersBlocksAndWhatTheyKeptAtTheirEnd)
{
#if !defined(__GLIBC__) || defined(BLOCK_CACHE_TEST_ASAN)
    GTEST_SKIP() << "reads the C library's heap statistics";
#else
    ASSERT_EQ(mallopt(M_ARENA_MAX, 1), 1);
    constexpr int kThreads = 4;
    constexpr int kBlocks = 48;
    auto take = [](int thread, std::vector<LiveBlock> *blocks) {
        std::mt19937 rng(static_cast<unsigned>(thread) + 1);
        for (int i = 0; i < kBlocks; i++) {
            // Small and large sizes, all of them kept when given back.
            size_t size = i % 2 == 0 ? 1 + rng() % 1024 : 16384 + rng() % 49152;
            auto *data = static_cast<unsigned char *>(Heap_Malloc(size));
            ASSERT_NE(data, nullptr);
            blocks->push_back({data, size, static_cast<unsigned char>(thread * kBlocks + i)});
            LiveBlock_Fill(blocks->back());
        }
    };
    size_t before = mallinfo2().uordblks;
    std::vector<std::vector<LiveBlock> > taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) threads.emplace_back(take, t, &taken[t]);
    for (std::thread &thread : threads) thread.join();
    threads.clear();
    std::vector<LiveBlock> all;
    for (const std::vector<LiveBlock> &blocks : taken)
        all.insert(all.end(), blocks.begin(), blocks.end());
    EXPECT_TRUE(LiveBlocks_Apart(all));
    // Each thread gives back its neighbour's blocks, then takes and gives
    // back some of its own, which it keeps until it ends.
    std::vector<int> bad(kThreads, 0);
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (const LiveBlock &block : taken[(t + 1) % kThreads]) {
                bad[t] += LiveBlock_Kept(block) ? 0 : 1;
                Heap_Free(block.data);
            }
            std::vector<LiveBlock> own;
            take(t, &own);
            for (const LiveBlock &block : own) {
                bad[t] += LiveBlock_Kept(block) ? 0 : 1;
                Heap_Free(block.data);
            }
        });
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(bad[t], 0) << "thread " << t;
    // What the ended threads kept would be some 200 KB each.
    size_t after = mallinfo2().uordblks;
    EXPECT_LE(after, before + 16384) << before << " -> " << after;
#endif
}

// velk's cache keeps no chunk of the huge-page regions: once a big input's
// chunks are all back, the regions they filled give their memory back (all
// but the one handed out from), which one kept chunk would stop. The first
// region's chunks come back last, to be the ones a cache would keep.
TEST(ThreadBlockCache, RegionChunksGoBackToTheirRegions)
{
#ifdef BLOCK_CACHE_TEST_ASAN
    GTEST_SKIP() << "the regions are off under AddressSanitizer";
#else
    if (Process_ResidentBytes() == 0) GTEST_SKIP() << "no /proc/self/statm";
    constexpr size_t kChunkBlock = BPALLOC_DEFAULT_CHUNK + sizeof(BPAllocChunk);
    // Some 100 MB of chunks: three regions or more.
    ResidentAround r = LiveBlocks_ResidentAround(kChunkBlock, 24000, true, Heap_Malloc, Heap_Free);
    ASSERT_TRUE(r.taken);
    EXPECT_LT(r.emptied + (size_t{48} << 20), r.full)
        << "resident " << r.full << " then " << r.emptied;
#endif
}
#endif

// A block given back twice, while it waits in the cache, stops the program,
// as the C library's own check would: the sanitizer reports it, and without
// it the cache's own check does.
TEST(BlockCacheDeathTest, ABlockGivenBackTwiceStops)
{
#ifdef BLOCK_CACHE_TEST_ASAN
    const char *report = "AddressSanitizer";
#else
    const char *report = "given_back_twice";
#endif
    for (size_t size : {size_t{100}, size_t{4168}}) {
        EXPECT_DEATH(
            {
                void *block = Heap_Malloc(size);
                Heap_Free(block);
                Heap_Free(block);
            },
            report)
            << size;
    }
}

}  // namespace
