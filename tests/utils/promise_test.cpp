/*
 * Checks promises taken from an arena: subscribers register a destination and perhaps a callback,
 * and resolving copies the value to each destination before running its callback. The fixture
 * gives each test a fresh arena and an empty log. Callbacks append what they could see at that
 * moment, so a single string comparison covers the serving order, the copy and the resolved state.
 * Later tests refuse chosen arena calls to check that a failed subscription leaves the promise
 * usable, and run contract violations as death tests.
 */
#include "velk/utils/promise.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation.h"

using namespace velk;

namespace {

// One subscription: its destination, and a log that its callback writes to.
struct Watcher {
    std::string *log;
    Promise *promise;
    const int64_t *dest;
    char tag;
};

// Logs the tag and what the callback could see: "A=7" (destination filled,
// promise resolved) or "A?" (not yet).
void WatchCallback(void *userp)
{
    Watcher *w = static_cast<Watcher *>(userp);
    // The space goes in only between entries, so the first one has none in front.
    if (!w->log->empty()) *w->log += " ";
    *w->log += w->tag;
    if (Promise_hasResolved(w->promise))
        *w->log += "=" + std::to_string(*w->dest);
    else
        *w->log += "?";
}

class PromiseTest : public testing::Test {
   protected:
    void SetUp() override
    {
        alloc.reset(BPAlloc_Init(-1));
        ASSERT_NE(alloc, nullptr);
    }
    Promise *NewPromise(int size)
    {
        // This is EXPECT because a fatal ASSERT returns without a value, which does not compile in
        // a function returning a pointer.
        Promise *p = Promise_New(alloc.get(), size);
        EXPECT_NE(p, nullptr);
        return p;
    }
    ArenaPtr alloc;
    std::string log;
};

TEST_F(PromiseTest, NewPromiseIsUnresolvedWithItsValueAfterTheRecord)
{
    Promise *p = NewPromise(8);
    EXPECT_FALSE(Promise_hasResolved(p));
    EXPECT_EQ(Promise_Size(p), 8);
    EXPECT_EQ(p->subs, nullptr);
    EXPECT_EQ(p->alloc, alloc.get());
    EXPECT_EQ(Promise_Value(p), static_cast<const void *>(p + 1));
}

TEST_F(PromiseTest, ResolveServesSubscribersNewestFirstCopyBeforeCallback)
{
    Promise *p = NewPromise(8);
    int64_t a = 0, b = 0, c = 0;
    Watcher wa{&log, p, &a, 'A'}, wb{&log, p, &b, 'B'}, wc{&log, p, &c, 'C'};
    ASSERT_TRUE(Promise_Subscribe2(p, &a, &wa, WatchCallback));
    ASSERT_TRUE(Promise_Subscribe2(p, &b, &wb, WatchCallback));
    ASSERT_TRUE(Promise_Subscribe2(p, &c, &wc, WatchCallback));
    EXPECT_EQ(log, "") << "no callback runs before the promise is resolved";

    int64_t value = 7;
    Promise_Resolve(p, &value, sizeof(value));
    // C subscribed last and is served first. A callback run ahead of its copy would log "C=0", and
    // one run before the promise counts as resolved would log "C?".
    EXPECT_EQ(log, "C=7 B=7 A=7");
    EXPECT_TRUE(Promise_hasResolved(p));
    EXPECT_EQ(p->subs, nullptr);
    EXPECT_EQ(*static_cast<const int64_t *>(Promise_Value(p)), 7);
}

TEST_F(PromiseTest, SubscriptionAfterResolutionIsServedAtOnce)
{
    Promise *p = NewPromise(8);
    int64_t value = -42;
    Promise_Resolve(p, &value, sizeof(value));
    value = 0;  // the promise keeps its own copy

    int64_t late = 0, plain = 0;
    Watcher w{&log, p, &late, 'L'};
    ASSERT_TRUE(Promise_Subscribe2(p, &late, &w, WatchCallback));
    EXPECT_EQ(log, "L=-42");
    ASSERT_TRUE(Promise_Subscribe(p, &plain));
    EXPECT_EQ(plain, -42);
    // A late subscription is served on the spot and leaves nothing in the list.
    EXPECT_EQ(p->subs, nullptr);
}

TEST_F(PromiseTest, SameDestinationTwiceIsServedTwice)
{
    Promise *p = NewPromise(8);
    int64_t dest = 0;
    // Both watchers read the same variable, so only the tags show that two callbacks ran.
    Watcher first{&log, p, &dest, '1'}, second{&log, p, &dest, '2'};
    ASSERT_TRUE(Promise_Subscribe2(p, &dest, &first, WatchCallback));
    ASSERT_TRUE(Promise_Subscribe2(p, &dest, &second, WatchCallback));
    int64_t value = 99;
    Promise_Resolve(p, &value, sizeof(value));
    EXPECT_EQ(log, "2=99 1=99");
}

TEST_F(PromiseTest, SizeZeroCopiesNothingButRunsEveryCallback)
{
    Promise *p = NewPromise(0);
    // The guard is passed as a destination but must keep its 5, both for the subscription before
    // resolving and for the one after.
    int64_t guard = 5;
    Watcher before{&log, p, &guard, 'B'}, after{&log, p, &guard, 'A'};
    ASSERT_TRUE(Promise_Subscribe2(p, &guard, &before, WatchCallback));
    Promise_Resolve(p, nullptr, 0);
    ASSERT_TRUE(Promise_Subscribe2(p, &guard, &after, WatchCallback));
    EXPECT_EQ(log, "B=5 A=5");
    EXPECT_TRUE(Promise_hasResolved(p));
}

TEST_F(PromiseTest, OddSizesCopyExactlyTheirBytes)
{
    Promise *p = NewPromise(3);
    // Five marks and the terminator. Three bytes go to indexes 1 to 3; a fourth would put the
    // terminator of "abc" over the mark at index 4, and the text would read "#abc".
    char dest[6] = "#####";
    ASSERT_TRUE(Promise_Subscribe(p, dest + 1));
    Promise_Resolve(p, "abc", 3);
    EXPECT_STREQ(dest, "#abc#");
}

// ---- Arena exhaustion ------------------------------------------------------

TEST(PromiseNoMemory, NewGivesNullAndSubscribeLeavesThePromiseAsItWas)
{
    ArenaHooks hooks;
    ArenaPtr alloc(OneChunkPerObjectArena(&hooks));
    ASSERT_NE(alloc, nullptr);
    // Only call 2 is refused: the first Promise_New fails on it, and the next one succeeds with
    // the same arena.
    hooks.refuse = {2};
    EXPECT_EQ(Promise_New(alloc.get(), 8), nullptr);

    Promise *p = Promise_New(alloc.get(), 8);
    ASSERT_NE(p, nullptr);
    int64_t kept = 0, refused = 0;
    ASSERT_TRUE(Promise_Subscribe(p, &kept));
    Subscriber *subs = p->subs;
    // Counting from the calls made so far refuses the very next one, however many the setup took.
    hooks.refuse = {hooks.calls + 1};
    EXPECT_FALSE(Promise_Subscribe(p, &refused));
    EXPECT_EQ(p->subs, subs);

    int64_t value = 3;
    Promise_Resolve(p, &value, sizeof(value));
    EXPECT_EQ(kept, 3);
    EXPECT_EQ(refused, 0);
}

// ---- Contract violations ---------------------------------------------------

using PromiseDeathTest = testing::Test;

TEST_F(PromiseDeathTest, ResolvingTwiceStops)
{
    // The block runs in a child process, so the arena is created inside it and ends with it. The
    // string must be found in what the child prints to stderr.
    EXPECT_DEATH(
        {
            BPAlloc *alloc = BPAlloc_Init(-1);
            Promise *p = Promise_New(alloc, 8);
            int64_t v = 1;
            Promise_Resolve(p, &v, 8);
            Promise_Resolve(p, &v, 8);
        },
        "promise->set == 0");
}

TEST_F(PromiseDeathTest, ResolvingWithAnotherSizeStops)
{
    EXPECT_DEATH(
        {
            BPAlloc *alloc = BPAlloc_Init(-1);
            int v = 1;
            Promise_Resolve(Promise_New(alloc, 8), &v, 4);
        },
        "size == promise->size");
}

}  // namespace
