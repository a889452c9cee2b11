/*
 * Checks how a bucket list lays out appended bytes and that copying them out gives one gapless
 * sequence. A table of steps drives streaming appends, which may split data across buckets, and
 * contiguous ones, which return the address of an unbroken block. After the steps, Layout shows
 * the buckets and Content the bytes, compared with a plain string built alongside. Further tests
 * cover stable block addresses, copying with a byte limit, broken preconditions, and an arena that
 * refuses memory, where the size and content from before the failed append must survive.
 */
#include "velk/utils/bucketlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation.h"

using namespace velk;

namespace {

// "capacity/used" for every bucket, head to tail.
std::string Layout(BucketList *blist)
{
    std::string out;
    for (Bucket *b = blist->head; b != nullptr; b = b->next)
        out += (out.empty() ? "" : " ") + std::to_string(b->size) + "/" + std::to_string(b->used);
    return out;
}

// The whole content, copied out.
std::string Content(BucketList *blist, int max = -1)
{
    // A negative max stands for the whole list, so the buffer takes its length from
    // BucketList_Size, while Copy still receives the negative value.
    std::string out(static_cast<size_t>(max < 0 ? BucketList_Size(blist) : max), '\0');
    if (!out.empty()) BucketList_Copy(blist, out.data(), max);
    return out;
}

// Distinct bytes for the n-th append, so that a misplaced or reordered byte shows.
std::string Pattern(int n, int size)
{
    std::string out(static_cast<size_t>(size), '\0');
    for (int i = 0; i < size; i++)
        out[static_cast<size_t>(i)] = static_cast<char>(1 + (n * 37 + i) % 251);
    return out;
}

// ---- Bucket boundaries -----------------------------------------------------

enum class Kind { Stream, Block, StreamZeros, BlockZeros };

// One append: the Stream kinds go through BucketList_Append, the Block kinds through
// BucketList_Append2, and the Zeros kinds pass a null source.
struct Step {
    Kind kind;
    int size;
};

struct BoundaryCase {
    const char *name;
    std::vector<Step> steps;
    const char *layout;
    int first_size = -1;  // BucketList_New2's first bucket; -1: BucketList_New
};

void PrintTo(const BoundaryCase &c, std::ostream *os)
{
    *os << c.name;
}

class BucketBoundaryTest : public testing::TestWithParam<BoundaryCase> {};

TEST_P(BucketBoundaryTest, LaysOutBucketsAndCopiesWithoutGaps)
{
    const BoundaryCase &c = GetParam();
    ArenaPtr alloc(BPAlloc_Init(-1));
    BucketList *blist =
        c.first_size < 0 ? BucketList_New(alloc.get()) : BucketList_New2(alloc.get(), c.first_size);
    ASSERT_NE(blist, nullptr);

    std::string expected;
    int n = 0;
    for (const Step &step : c.steps) {
        bool zeros = step.kind == Kind::StreamZeros || step.kind == Kind::BlockZeros;
        // n advances only for steps with real data, so each of those gets its own pattern.
        std::string data =
            zeros ? std::string(static_cast<size_t>(step.size), '\0') : Pattern(n++, step.size);
        // A null source asks for zero bytes; data still holds what the list should then contain.
        const void *src = zeros ? nullptr : data.data();
        if (step.kind == Kind::Stream || step.kind == Kind::StreamZeros) {
            ASSERT_TRUE(BucketList_Append(blist, src, step.size));
        } else {
            char *block = static_cast<char *>(BucketList_Append2(blist, src, step.size));
            // Holds for size 0 as well: an empty block returns an address, not null.
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(std::memcmp(block, data.data(), data.size()), 0);
        }
        expected += data;
    }
    EXPECT_EQ(Layout(blist), c.layout);
    EXPECT_EQ(BucketList_Size(blist), static_cast<int>(expected.size()));
    // Compared inside EXPECT_TRUE so that a failure prints the message rather than thousands of
    // raw bytes.
    EXPECT_TRUE(Content(blist) == expected) << "content differs from the appended bytes";
}

// The layout strings below spell this out as 4096, so they have to change together with
// BUCKET_SIZE.
constexpr int B = BUCKET_SIZE;

// A block of 40 after 4080 bytes would end at 4120, so it opens a new bucket and 16 bytes stay
// unused. Earlier room is not revisited: after 4000 bytes a block of 100 moves on, and the 50
// streamed next join it in the tail, giving 150. With null data, 3 + 5000 bytes fill one bucket
// and put 907 in the next, then 300 and 2 make 1209. Empty appends open no bucket, even when the
// tail is full.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, BucketBoundaryTest,
    testing::Values(
        BoundaryCase{
            "Stream5000SpillsIntoASecondBucket", {{Kind::Stream, 5000}}, "4096/4096 4096/904"},
        BoundaryCase{"BlockThatDoesNotFitLeavesAGap",
                     {{Kind::Block, B - 16}, {Kind::Block, 40}},
                     "4096/4080 4096/40"},
        BoundaryCase{"LargeBlockGetsABucketOfItsSize", {{Kind::Block, 5000}}, "4096/0 5000/5000"},
        BoundaryCase{"BlockOfExactlyABucketFits", {{Kind::Block, B}}, "4096/4096"},
        BoundaryCase{"BlockFillsTheRoomExactly",
                     {{Kind::Stream, B - 8}, {Kind::Block, 8}, {Kind::Block, 0}},
                     "4096/4096"},
        BoundaryCase{"StreamAddsABucketOnlyWhenTheTailIsFull",
                     {{Kind::Stream, B}, {Kind::Stream, 0}, {Kind::Stream, 1}},
                     "4096/4096 4096/1"},
        BoundaryCase{"StreamFillsTheRoomLeftAfterABlock",
                     {{Kind::Stream, 4000}, {Kind::Block, 100}, {Kind::Stream, 50}},
                     "4096/4000 4096/150"},
        BoundaryCase{"StreamAfterAFullLargeBucket",
                     {{Kind::Block, 5000}, {Kind::Stream, 10}},
                     "4096/0 5000/5000 4096/10"},
        BoundaryCase{"EmptyAppendsChangeNothing", {{Kind::Stream, 0}, {Kind::Block, 0}}, "4096/0"},
        BoundaryCase{"NullDataAppendsZeros",
                     {{Kind::Stream, 3},
                      {Kind::StreamZeros, 5000},
                      {Kind::BlockZeros, 300},
                      {Kind::Stream, 2}},
                     "4096/4096 4096/1209"}),
    [](const testing::TestParamInfo<BoundaryCase> &info) { return std::string(info.param.name); });

// A list made with BucketList_New2 starts in a first bucket of the asked-for
// size; every later bucket follows the usual 4096-byte rules.
INSTANTIATE_TEST_SUITE_P(
    FirstSize, BucketBoundaryTest,
    testing::Values(
        BoundaryCase{"StreamSpillsIntoAFullSizeBucket",
                     {{Kind::Stream, 40}, {Kind::Stream, 60}},
                     "64/64 4096/36",
                     64},
        BoundaryCase{"BlockThatDoesNotFitStartsANewBucket",
                     {{Kind::Block, 40}, {Kind::Block, 40}},
                     "64/40 4096/40",
                     64},
        BoundaryCase{"BlocksThatFitStayInTheFirstBucket",
                     {{Kind::Block, 40}, {Kind::Block, 40}, {Kind::Block, 40}},
                     "120/120",
                     120},
        BoundaryCase{"EmptyFirstBucket", {{Kind::Stream, 10}}, "0/0 4096/10", 0},
        BoundaryCase{"BigBlockGetsABucketOfItsSize", {{Kind::Block, 5000}}, "64/0 5000/5000", 64},
        BoundaryCase{
            "FullSizeFirstBucketIsBucketListNew", {{Kind::Stream, 5000}}, "4096/4096 4096/904", B}),
    [](const testing::TestParamInfo<BoundaryCase> &info) { return std::string(info.param.name); });

// The 2000 slots of 8 bytes spread over four buckets of 512 slots each. Values written through the
// saved addresses only reach the copy if adding buckets never moves earlier blocks.
TEST(BucketList, BlocksKeepTheirAddressAndCanBeFilledInPlace)
{
    ArenaPtr alloc(BPAlloc_Init(-1));
    BucketList *blist = BucketList_New(alloc.get());
    ASSERT_NE(blist, nullptr);
    EXPECT_EQ(BucketList_GetAlloc(blist), alloc.get());

    std::vector<long long *> slots;
    for (int i = 0; i < 2000; i++) {
        // The null source reserves a zeroed slot whose value is written later.
        auto *slot =
            static_cast<long long *>(BucketList_Append2(blist, nullptr, sizeof(long long)));
        ASSERT_NE(slot, nullptr);
        slots.push_back(slot);
    }
    // Filled only after every append, as the builder fills a resolved operand.
    for (size_t i = 0; i < slots.size(); i++) *slots[i] = static_cast<long long>(i) * 3;

    std::vector<long long> out(slots.size());
    BucketList_Copy(blist, out.data(), -1);
    for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], static_cast<long long>(i) * 3) << i;
}

// ---- Copying out with a limit ----------------------------------------------

TEST(BucketListCopy, WritesExactlyMaxBytes)
{
    ArenaPtr alloc(BPAlloc_Init(-1));
    BucketList *blist = BucketList_New(alloc.get());
    ASSERT_NE(blist, nullptr);
    // The first bucket ends at 4080 used bytes, second starts the next bucket, and third fills the
    // rest of that one and runs into another, 9120 bytes in all.
    std::string first = Pattern(0, B - 16), second = Pattern(1, 40), third = Pattern(2, 5000);
    ASSERT_TRUE(BucketList_Append(blist, first.data(), B - 16));
    ASSERT_NE(BucketList_Append2(blist, second.data(), 40), nullptr);  // leaves a 16-byte gap
    ASSERT_TRUE(BucketList_Append(blist, third.data(), 5000));
    const std::string all = first + second + third;
    ASSERT_EQ(BucketList_Size(blist), static_cast<int>(all.size()));

    // The limits sit on and beside the seams in the content: 4079, 4080 and 4081 around the gap,
    // 4120 and 4121 around the end of the second piece.
    for (int max :
         {0, 1, B - 17, B - 16, B - 15, B + 24, B + 25, static_cast<int>(all.size()), -1}) {
        SCOPED_TRACE(max);
        size_t expected = max < 0 ? all.size() : static_cast<size_t>(max);
        // Filled with a marker and 8 bytes longer than the content, so that even a full copy has
        // room behind it in which an overrun would show.
        std::string dest(all.size() + 8, '#');
        BucketList_Copy(blist, dest.data(), max);
        EXPECT_TRUE(dest.compare(0, expected, all, 0, expected) == 0);
        EXPECT_EQ(dest.find_first_not_of('#', expected), std::string::npos)
            << "bytes written past max";
    }
}

// ---- Arena exhaustion ------------------------------------------------------

TEST(BucketListNoMemory, NewGivesNull)
{
    ArenaHooks hooks;
    ArenaPtr alloc(OneChunkPerObjectArena(&hooks));
    ASSERT_NE(alloc, nullptr);
    // Call 1 made the arena header, so call 2 is the list itself; call 3 is granted again.
    hooks.refuse = {2};
    EXPECT_EQ(BucketList_New(alloc.get()), nullptr);
    EXPECT_NE(BucketList_New(alloc.get()), nullptr) << "the arena must stay usable";
}

TEST(BucketListNoMemory, New2TakesOneArenaBlockAndGivesNullWhenRefused)
{
    ArenaHooks hooks;
    ArenaPtr alloc(OneChunkPerObjectArena(&hooks));
    ASSERT_NE(alloc, nullptr);
    ASSERT_NE(BucketList_New2(alloc.get(), 64), nullptr);
    // The list and its first bucket share one block, or a third call would have been counted.
    EXPECT_EQ(hooks.calls, 2) << "the header, then the list with its first bucket";
    hooks.refuse_from = 3;
    EXPECT_EQ(BucketList_New2(alloc.get(), 64), nullptr);
}

TEST(BucketListNoMemory, StreamingAppendKeepsTheOldSize)
{
    ArenaHooks hooks;
    ArenaPtr alloc(OneChunkPerObjectArena(&hooks));
    ASSERT_NE(alloc, nullptr);
    BucketList *blist = BucketList_New(alloc.get());
    ASSERT_NE(blist, nullptr);
    std::string before = Pattern(0, 100);
    ASSERT_TRUE(BucketList_Append(blist, before.data(), 100));

    // Refuses every call from the next one on, so the append cannot get a second bucket.
    hooks.refuse_from = hooks.calls + 1;
    std::string more = Pattern(1, 5000);
    EXPECT_FALSE(BucketList_Append(blist, more.data(), 5000));
    // The size grows only when the whole append succeeds. Here 3996 of the 5000 bytes were written
    // before the refusal, so the bucket's used count says 4096 while the list still reports 100,
    // and copying follows the list's size.
    EXPECT_EQ(BucketList_Size(blist), 100);
    EXPECT_TRUE(Content(blist) == before);
    EXPECT_EQ(Layout(blist), "4096/4096") << "the bytes that fit stay in the bucket";
}

TEST(BucketListNoMemory, ContiguousAppendChangesNothing)
{
    ArenaHooks hooks;
    ArenaPtr alloc(OneChunkPerObjectArena(&hooks));
    ASSERT_NE(alloc, nullptr);
    BucketList *blist = BucketList_New(alloc.get());
    ASSERT_NE(blist, nullptr);
    std::string before = Pattern(0, 4000);
    ASSERT_TRUE(BucketList_Append(blist, before.data(), 4000));

    // Only the next call is refused. With 96 bytes left, a block of 200 needs a new bucket, so the
    // refusal hits before anything is written.
    hooks.refuse = {hooks.calls + 1};
    EXPECT_EQ(BucketList_Append2(blist, nullptr, 200), nullptr);
    EXPECT_EQ(BucketList_Size(blist), 4000);
    EXPECT_EQ(Layout(blist), "4096/4000");
    // The next call is granted: the list goes on as if nothing had happened.
    ASSERT_NE(BucketList_Append2(blist, nullptr, 200), nullptr);
    // The retry gets its bucket, and the 96 bytes left in the first stay unused.
    EXPECT_EQ(Layout(blist), "4096/4000 4096/200");
    EXPECT_TRUE(Content(blist) == before + std::string(200, '\0'));
}

// ---- Contract violations ---------------------------------------------------

using BucketListDeathTest = testing::Test;

TEST_F(BucketListDeathTest, NegativeSizeStops)
{
    // The whole setup runs in the child process, so the arena needs no owner here.
    EXPECT_DEATH(
        {
            BPAlloc *alloc = BPAlloc_Init(-1);
            BucketList_Append(BucketList_New(alloc), "x", -1);
        },
        "size >= 0");
}

// A negative size has no default meaning here, unlike in BPAlloc_Init2, where it selects one.
TEST_F(BucketListDeathTest, NegativeFirstSizeStops)
{
    ArenaPtr alloc(BPAlloc_Init(-1));
    EXPECT_DEATH(BucketList_New2(alloc.get(), -1), "first_size >= 0");
}

}  // namespace
