/*
 * Checks that a label list keeps one promise per name, whether the name is first used or first
 * defined. LabelList_GetLabel returns the promise and adds an entry for an unknown name,
 * LabelList_SetLabel resolves it, and resolving writes the value into the slots subscribed to it.
 * LabelList_IsDefined looks a name up without adding it. The list lives in an arena that must
 * outlast it. One fixture uses an ordinary arena; the other counts allocations and refuses chosen
 * ones, to show that a failed call leaves the list as it was.
 */
#include "velk/utils/labellist.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation.h"
#include "param_text.h"

using namespace velk;

namespace {

class LabelListTest : public testing::Test {
   protected:
    void SetUp() override
    {
        alloc.reset(BPAlloc_Init(-1));
        ASSERT_NE(alloc, nullptr);
        list = LabelList_New(alloc.get());
        ASSERT_NE(list, nullptr);
    }
    // GoogleTest calls this even when an assertion in SetUp failed, hence the null check. It runs
    // before the members are destroyed, so the arena is still there. Tests that emptied the list
    // themselves free it a second time here.
    void TearDown() override
    {
        if (list != nullptr) LabelList_Free(list);
    }
    // Adds an unresolved entry when the name is new, so a test that must not change the list uses
    // Defined instead.
    Promise *Get(const char *name) { return LabelList_GetLabel(list, name, std::strlen(name)); }
    bool Set(const char *name, int64_t value)
    {
        return LabelList_SetLabel(list, name, std::strlen(name), value);
    }
    bool Defined(const char *name) { return LabelList_IsDefined(list, name, std::strlen(name)); }

    ArenaPtr alloc;
    LabelList *list = nullptr;
};

TEST_F(LabelListTest, UsesBeforeTheDefinitionShareOneEntry)
{
    // Starts at -1 so that a slot the resolution missed differs from the 17 expected below.
    int64_t slots[3] = {-1, -1, -1};
    for (int64_t &slot : slots) {
        Promise *p = Get("loop");
        ASSERT_NE(p, nullptr);
        // The promise keeps the slot's address and writes through it later, so the slot must stay
        // in place until the label is set.
        ASSERT_TRUE(Promise_Subscribe(p, &slot));
    }
    EXPECT_EQ(list->count, 1);
    EXPECT_EQ(LabelList_GetUnresolvedCount(list), 1);

    ASSERT_TRUE(Set("loop", 17));
    for (int64_t slot : slots) EXPECT_EQ(slot, 17);
    EXPECT_EQ(list->count, 1);
    EXPECT_EQ(LabelList_GetUnresolvedCount(list), 0);
    EXPECT_EQ(*static_cast<const int64_t *>(Promise_Value(Get("loop"))), 17);
}

// Pairs of names that must be two labels; the names are slices of one text,
// not zero-terminated, as the assembler hands them over.
struct NamePair {
    const char *text;
    // Offsets and lengths in bytes within text; the two slices may overlap or start at the same
    // byte.
    size_t a_offset, a_len, b_offset, b_len;
};

void PrintTo(const NamePair &c, std::ostream *os)
{
    *os << ParamText({c.text + c.a_offset, c.a_len}) << " and "
        << ParamText({c.text + c.b_offset, c.b_len}) << " of " << ParamText(c.text);
}

// WithParamInterface adds the parameter to the existing fixture, so its list and arena are reused.
class LabelNameTest : public LabelListTest, public testing::WithParamInterface<NamePair> {};

TEST_P(LabelNameTest, DistinctNamesAreDistinctLabels)
{
    const NamePair &c = GetParam();
    const char *a = c.text + c.a_offset, *b = c.text + c.b_offset;
    ASSERT_TRUE(LabelList_SetLabel(list, a, c.a_len, 1));
    // Asked while only the first name is in the list, so a lookup that confuses the two would find
    // the first one's entry here.
    EXPECT_FALSE(LabelList_IsDefined(list, b, c.b_len));
    ASSERT_TRUE(LabelList_SetLabel(list, b, c.b_len, 2));
    EXPECT_EQ(list->count, 2);

    Promise *pa = LabelList_GetLabel(list, a, c.a_len), *pb = LabelList_GetLabel(list, b, c.b_len);
    ASSERT_NE(pa, pb);
    EXPECT_EQ(*static_cast<const int64_t *>(Promise_Value(pa)), 1);
    EXPECT_EQ(*static_cast<const int64_t *>(Promise_Value(pb)), 2);
}

// The pairs cover a name that is the start of the other, in both orders, a difference in case, two
// lengths from the same address, the same letters in another order, and the empty name beside "x".
INSTANTIATE_TEST_SUITE_P(Names, LabelNameTest,
                         testing::Values(NamePair{"loop: loop2:", 0, 4, 6, 5},
                                         NamePair{"loop2: loop:", 0, 5, 7, 4},
                                         NamePair{"Loop loop", 0, 4, 5, 4},
                                         NamePair{"loop2", 0, 4, 0, 5},
                                         NamePair{"ab ba", 0, 2, 3, 2}, NamePair{"x", 0, 0, 0, 1}));

TEST_F(LabelListTest, SameNameFromAnotherPlaceInTheTextIsTheSameLabel)
{
    const char *text = "jump end; end: end";
    // The three slices at 5, 10 and 15 all read "end". Since their addresses differ, the same
    // promise comes back only if the characters are compared.
    Promise *use = LabelList_GetLabel(list, text + 5, 3);
    ASSERT_TRUE(LabelList_SetLabel(list, text + 10, 3, 4));
    EXPECT_EQ(LabelList_GetLabel(list, text + 15, 3), use);
    EXPECT_TRUE(Promise_hasResolved(use));
}

TEST_F(LabelListTest, UnresolvedCountAndIsDefined)
{
    EXPECT_EQ(LabelList_GetUnresolvedCount(list), 0);
    EXPECT_FALSE(Defined("never"));
    EXPECT_EQ(list->count, 0) << "IsDefined must create nothing";

    ASSERT_NE(Get("used"), nullptr);
    ASSERT_TRUE(Set("defined", 1));
    ASSERT_NE(Get("both"), nullptr);
    ASSERT_TRUE(Set("both", 2));
    ASSERT_NE(Get("used2"), nullptr);

    // "used" and "used2" were only asked for and stay unresolved; "defined" and "both" have
    // values. That makes four entries, two of them open.
    EXPECT_EQ(LabelList_GetUnresolvedCount(list), 2);
    EXPECT_FALSE(Defined("used"));
    EXPECT_TRUE(Defined("defined"));
    EXPECT_TRUE(Defined("both"));
    EXPECT_FALSE(Defined("Both"));
    EXPECT_EQ(list->count, 4);
}

TEST_F(LabelListTest, FreeEmptiesTheList)
{
    ASSERT_NE(Get("a"), nullptr);
    ASSERT_TRUE(Set("b", 1));
    // Empties the list but leaves the list object usable, which the calls below depend on.
    LabelList_Free(list);
    EXPECT_EQ(list->head, nullptr);
    EXPECT_EQ(LabelList_GetUnresolvedCount(list), 0);
    EXPECT_FALSE(Defined("b"));
    // Emptied, not broken: a new entry of an old name is a fresh label.
    Promise *fresh = Get("b");
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(Promise_hasResolved(fresh));
}

// A list emptied after its index was in use must not find the old entries
// through the old table when it fills up again, and names stay findable on
// both sides of the size at which the index is first used.
TEST_F(LabelListTest, RefillAfterFreePastTheIndexSize)
{
    std::vector<std::string> names;
    for (int i = 0; i < 40; i++) names.push_back("n" + std::to_string(i));
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        for (size_t i = 0; i < names.size(); i++) {
            // In the second round this fails if an entry from before LabelList_Free can still be
            // reached.
            EXPECT_FALSE(Defined(names[i].c_str())) << names[i];
            ASSERT_TRUE(Set(names[i].c_str(), static_cast<int64_t>(i)));
            // Looks up every earlier name after each addition, 820 lookups a round, so a name lost
            // at the very step where the index comes into use is caught there.
            for (size_t j = 0; j <= i; j++) ASSERT_TRUE(Defined(names[j].c_str())) << i << " " << j;
            EXPECT_EQ(list->count, static_cast<int64_t>(i + 1));
        }
        EXPECT_EQ(LabelList_GetUnresolvedCount(list), 0);
        LabelList_Free(list);
    }
}

TEST_F(LabelListTest, HundredThousandLabelsAllResolve)
{
    constexpr int kLabels = 100000;
    std::vector<std::string> names;
    for (int i = 0; i < kLabels; i++) names.push_back("label_" + std::to_string(i));
    // Sized once and never grown, because the promises hold addresses of its elements.
    std::vector<int64_t> slots(kLabels, -1);

    // Even labels are used before their definition, odd ones after it.
    for (int i = 0; i < kLabels; i += 2) {
        Promise *p = LabelList_GetLabel(list, names[i].data(), names[i].size());
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(Promise_Subscribe(p, &slots[i]));
    }
    for (int i = 0; i < kLabels; i++)
        ASSERT_TRUE(LabelList_SetLabel(list, names[i].data(), names[i].size(),
                                       static_cast<int64_t>(i) * 10));
    // These promises are already resolved, so subscribing has to deliver the value without a later
    // LabelList_SetLabel: label_7 gives 70.
    for (int i = 1; i < kLabels; i += 2)
        ASSERT_TRUE(Promise_Subscribe(LabelList_GetLabel(list, names[i].data(), names[i].size()),
                                      &slots[i]));

    EXPECT_EQ(list->count, kLabels);
    EXPECT_EQ(LabelList_GetUnresolvedCount(list), 0);
    // Says the table is at most three quarters full: 100000 labels need at least 133334 slots.
    // Multiplying both sides avoids rounding by division.
    EXPECT_GE(list->slot_count * 3, list->count * 4) << "the index must have grown";
    for (int i = 0; i < kLabels; i++) ASSERT_EQ(slots[i], i * 10) << names[i];
}

// ---- Arena exhaustion ------------------------------------------------------

class LabelListNoMemoryTest : public testing::Test {
   protected:
    void SetUp() override
    {
        // Refusals are chosen by call number, so every object has to reach the hooks as an
        // allocation of its own; objects sharing a chunk would shift the count.
        alloc.reset(OneChunkPerObjectArena(&hooks));
        ASSERT_NE(alloc, nullptr);
    }
    // Refuses the k-th arena allocation from now on (k = 1 is the next one).
    void RefuseNext(int k) { hooks.refuse = {hooks.calls + k}; }
    // Declared before the arena so that it is destroyed after it, as the arena holds a pointer to
    // it.
    ArenaHooks hooks;
    ArenaPtr alloc;
};

TEST_F(LabelListNoMemoryTest, NewGivesNull)
{
    RefuseNext(1);
    EXPECT_EQ(LabelList_New(alloc.get()), nullptr);
    // The refusal names a single call number, which the failed attempt has used up, so this
    // attempt succeeds.
    EXPECT_NE(LabelList_New(alloc.get()), nullptr);
}

TEST_F(LabelListNoMemoryTest, GetAndSetFailWithoutAddingAnEntry)
{
    LabelList *list = LabelList_New(alloc.get());
    ASSERT_NE(list, nullptr);
    ASSERT_NE(LabelList_GetLabel(list, "kept", 4), nullptr);

    // The promise is the first allocation of a new label, the entry the second.
    for (int k : {1, 2}) {
        SCOPED_TRACE(k);
        RefuseNext(k);
        EXPECT_EQ(LabelList_GetLabel(list, "lost", 4), nullptr);
        // Set again because the call counter moved on during the lookup above.
        RefuseNext(k);
        EXPECT_FALSE(LabelList_SetLabel(list, "lost", 4, 1));
        // With k = 2 the promise was granted and the entry refused, yet the list must still hold
        // nothing but "kept".
        EXPECT_EQ(list->count, 1);
        EXPECT_EQ(LabelList_GetUnresolvedCount(list), 1);
        EXPECT_FALSE(LabelList_IsDefined(list, "lost", 4));
    }
    hooks.refuse.clear();
    ASSERT_TRUE(LabelList_SetLabel(list, "lost", 4, 9));
    ASSERT_TRUE(LabelList_SetLabel(list, "kept", 4, 8));
    EXPECT_EQ(LabelList_GetUnresolvedCount(list), 0);
    // This fixture has no TearDown, so the test frees its own list while the arena still exists.
    LabelList_Free(list);
}

TEST_F(LabelListNoMemoryTest, RefusedIndexGrowthKeepsEveryLabelFindable)
{
    LabelList *list = LabelList_New(alloc.get());
    ASSERT_NE(list, nullptr);
    const int64_t first_slots = list->slot_count;
    std::vector<std::string> names;
    // Four times as many names as the table has slots, so growth is due long before the last one.
    for (int i = 0; i < 4 * first_slots; i++) names.push_back("n" + std::to_string(i));

    // Every growth of the index is refused: promise and entry are granted,
    // the third allocation of a label (the bigger table) is not.
    for (int i = 0; i < static_cast<int>(names.size()); i++) {
        // Counted afresh for each label. With 10 calls made, the promise is call 11, the entry 12
        // and the bigger table 13, which is refused. A label that asks for no table uses two
        // calls, and the unused refusal is replaced on the next turn.
        hooks.refuse = {hooks.calls + 3};
        ASSERT_NE(LabelList_GetLabel(list, names[i].data(), names[i].size()), nullptr) << i;
    }
    EXPECT_EQ(list->slot_count, first_slots);
    for (int i = 0; i < static_cast<int>(names.size()); i++)
        ASSERT_TRUE(LabelList_SetLabel(list, names[i].data(), names[i].size(), i));
    // An unchanged count shows that each LabelList_SetLabel found its existing entry instead of
    // adding a second one.
    EXPECT_EQ(list->count, static_cast<int64_t>(names.size()));
    EXPECT_EQ(LabelList_GetUnresolvedCount(list), 0);

    // Once the arena gives again, the index grows on the next new label.
    hooks.refuse.clear();
    ASSERT_NE(LabelList_GetLabel(list, "last", 4), nullptr);
    EXPECT_GT(list->slot_count, first_slots);
    // The grown table must also cover the labels added while growth was being refused.
    for (int i = 0; i < static_cast<int>(names.size()); i++)
        ASSERT_TRUE(LabelList_IsDefined(list, names[i].data(), names[i].size())) << names[i];
    LabelList_Free(list);
}

}  // namespace
