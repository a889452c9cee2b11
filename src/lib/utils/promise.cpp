#include "velk/utils/promise.h"

#include <climits>
#include <cstring>

#include "velk/utils/assert.h"

namespace velk {

// The value bytes follow the record; they are 8-byte aligned like the record.
static_assert(sizeof(Promise) % 8 == 0);

static char *value_of(Promise *promise)
{
    return reinterpret_cast<char *>(promise + 1);
}

Promise *Promise_New(BPAlloc *alloc, int size)
{
    VELK_ASSERT(alloc != NULL);
    VELK_ASSERT(size >= 0);
    // Arena requests are 32-bit sizes; a larger block cannot be supplied.
    if (size > INT_MAX - static_cast<int>(sizeof(Promise))) return nullptr;
    void *block = BPAlloc_Malloc(alloc, static_cast<int>(sizeof(Promise)) + size);
    if (block == nullptr) return nullptr;

    Promise *promise = static_cast<Promise *>(block);
    promise->alloc = alloc;
    promise->set = false;
    promise->subs = nullptr;
    promise->size = size;
    return promise;
}

int Promise_Size(Promise *promise)
{
    VELK_ASSERT(promise != NULL);
    return promise->size;
}

bool Promise_hasResolved(Promise *promise)
{
    VELK_ASSERT(promise != NULL);
    return promise->set;
}

void Promise_Free(Promise *promise)
{
    // The promise and its subscribers go with their arena.
    VELK_ASSERT(promise != NULL);
}

const void *Promise_Value(Promise *promise)
{
    VELK_ASSERT(promise != NULL);
    return value_of(promise);
}

// Copies a value of size bytes. The 8-byte values (the jump targets of the
// code generator and the assembler) are copied without a call to memcpy.
static void copy_value(void *dest, const void *src, int size)
{
    if (size == 8)
        memcpy(dest, src, 8);
    else if (size > 0)
        memcpy(dest, src, static_cast<size_t>(size));
}

// Copies the value into one destination, then runs its callback.
static void serve(const void *value, int size, void *dest, void *userp, PromiseCallback callback)
{
    copy_value(dest, value, size);
    if (callback != nullptr) callback(userp);
}

void Promise_Resolve(Promise *promise, const void *src, int size)
{
    VELK_ASSERT(promise != NULL);
    VELK_ASSERT(size >= 0);
    VELK_ASSERT(size == promise->size);
    VELK_ASSERT(promise->set == 0);

    // The promise is resolved before anyone is told, so callbacks see it so.
    copy_value(value_of(promise), src, size);
    promise->set = true;

    Subscriber *sub = promise->subs;
    promise->subs = nullptr;
    for (; sub != nullptr; sub = sub->next) serve(src, size, sub->dest, sub->userp, sub->callback);
}

bool Promise_Subscribe(Promise *promise, void *dest)
{
    return Promise_Subscribe2(promise, dest, nullptr, nullptr);
}

bool Promise_Subscribe2(Promise *promise, void *dest, void *userp, PromiseCallback callback)
{
    VELK_ASSERT(promise != NULL);
    VELK_ASSERT(dest != NULL);

    if (promise->set) {
        serve(value_of(promise), promise->size, dest, userp, callback);
        return true;
    }
    Subscriber *sub = static_cast<Subscriber *>(
        BPAlloc_Malloc(promise->alloc, static_cast<int>(sizeof(Subscriber))));
    if (sub == nullptr) return false;
    sub->dest = dest;
    sub->userp = userp;
    sub->callback = callback;
    sub->next = promise->subs;
    promise->subs = sub;
    return true;
}

}  // namespace velk
