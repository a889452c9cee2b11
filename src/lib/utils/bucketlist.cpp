#include "velk/utils/bucketlist.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "velk/utils/assert.h"

namespace velk {

// The first bucket's body follows the list record only if `first` is its last member.
static_assert(offsetof(BucketList, first) + sizeof(Bucket) == sizeof(BucketList));
static_assert(sizeof(Bucket) % 8 == 0);

static char *body_of(Bucket *bucket)
{
    return reinterpret_cast<char *>(bucket + 1);
}

// Copies size bytes of src to dest, or writes that many zeros when src is
// null. Returns dest, so that a caller may end with it as a tail call.
static char *fill(char *dest, const void *src, int size)
{
    if (size == 0) return dest;
    if (src != nullptr) return static_cast<char *>(memcpy(dest, src, static_cast<size_t>(size)));
    return static_cast<char *>(memset(dest, 0, static_cast<size_t>(size)));
}

// A bucket with a body of `capacity` bytes, or null when the arena refuses.
static Bucket *make_bucket(BPAlloc *alloc, int capacity)
{
    // Arena requests are 32-bit sizes; a larger bucket cannot be supplied.
    if (capacity > INT_MAX - static_cast<int>(sizeof(Bucket))) return nullptr;
    Bucket *bucket =
        static_cast<Bucket *>(BPAlloc_Malloc(alloc, static_cast<int>(sizeof(Bucket)) + capacity));
    if (bucket == nullptr) return nullptr;
    bucket->next = nullptr;
    bucket->size = capacity;
    bucket->used = 0;
    return bucket;
}

// Chains a new bucket after the tail and makes it the tail. False on no memory.
static bool append_bucket(BucketList *blist, int capacity)
{
    Bucket *bucket = make_bucket(blist->alloc, capacity);
    if (bucket == nullptr) return false;
    blist->tail->next = bucket;
    blist->tail = bucket;
    return true;
}

// The content's length is an int: a request that would push it past
// INT_MAX fails like an exhausted arena.
static bool fits_in_size(BucketList *blist, int size)
{
    return size <= INT_MAX - blist->size;
}

BucketList *BucketList_New(BPAlloc *alloc)
{
    return BucketList_New2(alloc, BUCKET_SIZE);
}

BucketList *BucketList_New2(BPAlloc *alloc, int first_size)
{
    VELK_ASSERT(alloc != NULL);
    VELK_ASSERT(first_size >= 0);
    if (first_size > INT_MAX - static_cast<int>(sizeof(BucketList))) return nullptr;
    void *block = BPAlloc_Malloc(alloc, static_cast<int>(sizeof(BucketList)) + first_size);
    if (block == nullptr) return nullptr;

    BucketList *blist = static_cast<BucketList *>(block);
    blist->first.next = nullptr;
    blist->first.size = first_size;
    blist->first.used = 0;
    blist->alloc = alloc;
    blist->head = &blist->first;
    blist->tail = &blist->first;
    blist->size = 0;
    return blist;
}

// BucketList_Append when the bytes do not fit the tail: they fill it and go
// on in new buckets. Out of line, so that the common path saves no registers.
[[gnu::noinline]] static bool append_across_buckets(BucketList *blist, const void *data, int size)
{
    const char *src = static_cast<const char *>(data);
    int remaining = size;
    while (remaining > 0) {
        Bucket *tail = blist->tail;
        if (tail->used == tail->size) {
            if (!append_bucket(blist, BUCKET_SIZE)) return false;
            tail = blist->tail;
        }
        int room = tail->size - tail->used;
        int taking = remaining < room ? remaining : room;
        fill(body_of(tail) + tail->used, src, taking);
        tail->used += taking;
        remaining -= taking;
        if (src != nullptr) src += taking;
    }
    blist->size += size;
    return true;
}

bool BucketList_Append(BucketList *blist, const void *data, int size)
{
    VELK_ASSERT(blist != NULL);
    VELK_ASSERT(size >= 0);
    if (!fits_in_size(blist, size)) return false;

    // Most appends are short strings that fit the tail: one copy, no loop.
    Bucket *last = blist->tail;
    if (size > last->size - last->used) return append_across_buckets(blist, data, size);
    char *dest = body_of(last) + last->used;
    last->used += size;
    blist->size += size;
    fill(dest, data, size);
    return true;
}

// Puts the block at the end of the tail bucket, which has room for it.
static char *append_to_tail(BucketList *blist, const void *src, int size)
{
    Bucket *tail = blist->tail;
    char *block = body_of(tail) + tail->used;
    tail->used += size;
    blist->size += size;
    // Last, so that nothing needs keeping across the copy.
    return fill(block, src, size);
}

// BucketList_Append2 when the block does not fit the tail: out of line, so
// that the common path saves no registers.
[[gnu::noinline]] static void *append_in_new_bucket(BucketList *blist, const void *src, int size)
{
    // The room left in the old tail stays empty for good.
    if (!append_bucket(blist, size > BUCKET_SIZE ? size : BUCKET_SIZE)) return nullptr;
    return append_to_tail(blist, src, size);
}

void *BucketList_Append2(BucketList *blist, const void *src, int size)
{
    VELK_ASSERT(blist != NULL);
    VELK_ASSERT(size >= 0);
    if (!fits_in_size(blist, size)) return nullptr;

    if (blist->tail->size - blist->tail->used < size) return append_in_new_bucket(blist, src, size);
    return append_to_tail(blist, src, size);
}

void BucketList_Copy(BucketList *blist, void *dest, int max)
{
    VELK_ASSERT(blist != NULL);
    VELK_ASSERT(dest != NULL);
    if (max < 0) max = blist->size;

    // A failed streaming append leaves bytes in a bucket past the content's
    // size, so each bucket is cut to what is left to copy.
    char *out = static_cast<char *>(dest);
    int count = 0;
    for (Bucket *bucket = blist->head; bucket != nullptr && count < max; bucket = bucket->next) {
        int copying = bucket->used < max - count ? bucket->used : max - count;
        VELK_ASSERT(copying >= 0);
        if (copying > 0) memcpy(out + count, body_of(bucket), static_cast<size_t>(copying));
        count += copying;
    }
}

int BucketList_Size(BucketList *blist)
{
    VELK_ASSERT(blist != NULL);
    return blist->size;
}

BPAlloc *BucketList_GetAlloc(BucketList *blist)
{
    VELK_ASSERT(blist != NULL);
    return blist->alloc;
}

}  // namespace velk
