// A list made with BucketList_New2 starts in a first bucket of the asked-for
// size; every later bucket follows the usual 4096-byte rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation.h"
#include "velk/utils/bucketlist.h"

using namespace velk;

namespace {

// Gives "capacity/used" for each bucket from head to tail, separated by spaces, which is the form
// of the layout column.
std::string Layout(BucketList *blist)
{
    std::string out;
    for (Bucket *b = blist->head; b != nullptr; b = b->next)
        out += (out.empty() ? "" : " ") + std::to_string(b->size) + "/" + std::to_string(b->used);
    return out;
}

// Letters that run from a to z and start one further for each append: append 0 begins "abc",
// append 1 "bcd". A block copied to the wrong place therefore shows up in the comparison.
std::string Bytes(int n, int size)
{
    std::string out(static_cast<size_t>(size), '\0');
    for (int i = 0; i < size; i++)
        out[static_cast<size_t>(i)] = static_cast<char>('a' + (n + i) % 26);
    return out;
}

struct FirstSizeCase {
    const char *name;
    int first_size;
    bool contiguous;           // BucketList_Append2 instead of BucketList_Append
    std::vector<int> appends;  // sizes, in order
    // The expected Layout once all appends are done.
    const char *layout;
};

void PrintTo(const FirstSizeCase &c, std::ostream *os)
{
    *os << c.name;
}

class BucketListFirstSize : public testing::TestWithParam<FirstSizeCase> {};

TEST_P(BucketListFirstSize, LaysOutBucketsAndCopiesEveryByteInOrder)
{
    const FirstSizeCase &c = GetParam();
    ArenaPtr alloc(BPAlloc_Init(-1));
    BucketList *blist = BucketList_New2(alloc.get(), c.first_size);
    ASSERT_NE(blist, nullptr);
    std::string expected;
    for (size_t k = 0; k < c.appends.size(); k++) {
        std::string bytes = Bytes(static_cast<int>(k), c.appends[k]);
        int size = static_cast<int>(bytes.size());
        if (c.contiguous) {
            // The returned address must hold the whole block in one piece, whichever bucket it
            // went to.
            void *at = BucketList_Append2(blist, bytes.data(), size);
            ASSERT_NE(at, nullptr);
            EXPECT_EQ(std::string(static_cast<char *>(at), bytes.size()), bytes);
        } else {
            ASSERT_TRUE(BucketList_Append(blist, bytes.data(), size));
        }
        expected += bytes;
    }
    // The layout shows where bytes went, while the copy below proves that unused room at a
    // bucket's end is not copied.
    EXPECT_EQ(Layout(blist), c.layout);
    ASSERT_EQ(BucketList_Size(blist), static_cast<int>(expected.size()));
    std::string copied(expected.size(), '\0');
    if (!copied.empty()) BucketList_Copy(blist, copied.data(), -1);
    EXPECT_EQ(copied, expected);
}

// A stream is split across buckets: 40 and then 60 bytes fill the 64-byte bucket with 24 of the 60
// and put 36 in the next. A block is not split: a second block of 40 would need 80 bytes, so it
// moves on and leaves 24 unused. A block above 4096 gets a bucket of exactly its own size, even
// when the first bucket is still empty.
INSTANTIATE_TEST_SUITE_P(
    Table, BucketListFirstSize,
    testing::Values(
        FirstSizeCase{
            "stream_spills_into_a_full_size_bucket", 64, false, {40, 60}, "64/64 4096/36"},
        FirstSizeCase{
            "block_that_does_not_fit_starts_a_new_bucket", 64, true, {40, 40}, "64/40 4096/40"},
        FirstSizeCase{
            "blocks_that_fit_stay_in_the_first_bucket", 120, true, {40, 40, 40}, "120/120"},
        FirstSizeCase{"empty_first_bucket", 0, false, {10}, "0/0 4096/10"},
        FirstSizeCase{"big_block_gets_a_bucket_of_its_size", 64, true, {5000}, "64/0 5000/5000"},
        FirstSizeCase{"full_size_first_bucket_is_BucketList_New",
                      BUCKET_SIZE,
                      false,
                      {5000},
                      "4096/4096 4096/904"}),
    [](const testing::TestParamInfo<FirstSizeCase> &info) { return std::string(info.param.name); });

// In this arena each object costs one hook call, so the call count tells how many arena blocks the
// list took.
TEST(BucketListFirstSize, TakesOneArenaBlockAndGivesNullWhenRefused)
{
    ArenaHooks hooks;
    ArenaPtr alloc(OneChunkPerObjectArena(&hooks));
    ASSERT_NE(alloc, nullptr);
    ASSERT_NE(BucketList_New2(alloc.get(), 64), nullptr);
    EXPECT_EQ(hooks.calls, 2) << "the header, then the list with its first bucket";
    // Calls 1 and 2 are spent, so the next list is refused its block.
    hooks.refuse_from = 3;
    EXPECT_EQ(BucketList_New2(alloc.get(), 64), nullptr);
}

TEST(BucketListFirstSizeDeath, NegativeFirstSizeIsAContractViolation)
{
    // Only the call under test stands in the death statement; the arena is made in the parent,
    // where ArenaPtr owns it.
    ArenaPtr alloc(BPAlloc_Init(-1));
    EXPECT_DEATH(BucketList_New2(alloc.get(), -1), "first_size >= 0");
}

}  // namespace
