#include "failing_heap.h"

#include <cstdlib>

#include "velk/utils/heap.h"

using namespace velk;

namespace {
long calls = 0;    // allocations since arming
long refused = 0;  // of which refused
long fail_at = 0;  // the call number refused first; 0: none
bool keep_failing = false;
int live = 0;  // blocks handed out and not given back
}  // namespace

void *velk::Heap_Malloc(size_t size)
{
    calls++;
    bool refuse = fail_at > 0 && (calls == fail_at || (keep_failing && calls > fail_at));
    if (refuse) {
        refused++;
        return nullptr;
    }
    void *block = malloc(size);
    if (block != nullptr) live++;
    return block;
}

void velk::Heap_Free(void *addr)
{
    if (addr == nullptr) return;
    live--;
    free(addr);
}

void FailingHeap_Arm(long n, Refusal refusal)
{
    // live is kept, since blocks from before may still be freed.
    calls = 0;
    refused = 0;
    fail_at = n;
    keep_failing = refusal == Refusal::FromThenOn;
}

void FailingHeap_Disarm()
{
    // The counts stay readable after disarming.
    fail_at = 0;
    keep_failing = false;
}

long FailingHeap_Calls()
{
    return calls;
}

long FailingHeap_Refused()
{
    return refused;
}

int FailingHeap_Live()
{
    return live;
}

void FailingHeap_RefuseAfter(long n)
{
    // Zero arms call 1, refusing the very next allocation.
    if (n < 0)
        FailingHeap_Disarm();
    else
        FailingHeap_Arm(n + 1, Refusal::FromThenOn);
}
