#pragma once
#include "velk/utils/bpalloc.h"

namespace velk {
#pragma GCC visibility push(default)

// A fixed-size value resolved once later and copied into every subscribed destination.

typedef void (*PromiseCallback)(void *userp);

// One destination waiting for a promise's value.
struct Subscriber {
    Subscriber *next;          // next older pending subscriber
    void *dest;                // where the value is copied
    void *userp;               // the callback's argument
    PromiseCallback callback;  // may be null
};

// The promise itself, in its arena.
struct Promise {
    BPAlloc *alloc;    // the arena of the promise and its subscribers
    bool set;          // resolved
    Subscriber *subs;  // pending subscribers, newest first
    int size;          // value size in bytes
    // `size` value bytes follow the record, in the same arena block.
};

// An unresolved promise of size bytes in alloc, or null when the arena fails.
Promise *Promise_New(BPAlloc *alloc, int size);
int Promise_Size(Promise *promise);
bool Promise_hasResolved(Promise *promise);
// Releases nothing: the memory belongs to the arena.
void Promise_Free(Promise *promise);
// Stores the value and serves every pending subscriber, newest first.
void Promise_Resolve(Promise *promise, const void *src, int size);
// Subscribes dest (served at once if resolved); false when the arena fails.
bool Promise_Subscribe(Promise *promise, void *dest);
bool Promise_Subscribe2(Promise *promise, void *dest, void *userp, PromiseCallback callback);
// The promise's value bytes (meaningful once resolved).
const void *Promise_Value(Promise *promise);

#pragma GCC visibility pop
}  // namespace velk
