#pragma once
#include "velk/utils/bpalloc.h"

namespace velk {
#pragma GCC visibility push(default)

// Append-only byte sequence in an arena whose appended blocks never move.

// Capacity of every bucket unless one contiguous block needs more.
constexpr int BUCKET_SIZE = 4096;

// A bucket: header, then `size` bytes of body.
struct Bucket {
    Bucket *next;  // the bucket filled after this one
    int size;      // capacity of the body
    int used;      // bytes of the body filled so far
};

// Bytes appended in buckets of an arena, copied out in one piece at the end.
struct BucketList {
    BPAlloc *alloc;  // where the buckets come from
    Bucket *head;    // where copying starts
    Bucket *tail;    // where appending happens
    int size;        // total bytes appended
    Bucket first;    // embedded first bucket; its 4096-byte body follows the record
};

// An empty list in alloc, or null when the arena fails.
BucketList *BucketList_New(BPAlloc *alloc);
// The same with an embedded first bucket of first_size bytes instead of
// BUCKET_SIZE; every bucket added later follows the rules above.
BucketList *BucketList_New2(BPAlloc *alloc, int first_size);
// Appends size bytes (zeros when data is null), splitting them across buckets.
bool BucketList_Append(BucketList *blist, const void *data, int size);
// Appends size bytes as one contiguous block (zeros when src is null); its address or null.
void *BucketList_Append2(BucketList *blist, const void *src, int size);
// Writes the first max bytes of the content (all when max < 0) to dest, without gaps.
void BucketList_Copy(BucketList *blist, void *dest, int max);
int BucketList_Size(BucketList *blist);
BPAlloc *BucketList_GetAlloc(BucketList *blist);

#pragma GCC visibility pop
}  // namespace velk
