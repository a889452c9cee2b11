#pragma once
#include <cstdint>
#include "velk/utils/bpalloc.h"
#include "velk/utils/promise.h"

namespace velk {
#pragma GCC visibility push(default)

// The assembler's table of labels: a name maps to an 8-byte Promise of an
// instruction index. Looking a name up creates its entry when there is none.

struct Label {
    const char *name;  // inside the caller's text, not copied
    uint64_t len;      // bytes of the name
    Promise *promise;  // 8 bytes: the instruction index as int64_t
    Label *next;       // next older entry
    Label *hash_next;  // next entry in the same index slot
};

// The table itself, in its arena.
struct LabelList {
    BPAlloc *alloc;  // where the entries and tables come from
    Label *head;     // newest entry first
    // Hash index over the entries, so that lookup stays constant time with
    // any number of labels. The first table is reserved with the list and
    // put to use (cleared and filled) once the list holds more than a few
    // entries; until then lookups walk the one chain `few`. It is doubled when more
    // than 3/4 full and old tables stay in the arena. When the arena cannot
    // give a bigger table the old one stays in use.
    Label **slots;
    int64_t slot_count;  // a power of two
    int64_t count;       // number of entries
    // Where lookups go: the table, or, while the list holds only a few
    // entries and the table is not in use, the one chain in `few`.
    Label **chains;
    uint64_t mask;  // slot_count - 1 with the table, 0 with `few`
    Label *few;     // the one chain while the table is not in use
};

// An empty list in alloc, or null when the arena fails.
LabelList *LabelList_New(BPAlloc *alloc);
// The promise of the label named by len bytes at name, created if needed; null on no memory.
Promise *LabelList_GetLabel(LabelList *list, const char *name, uint64_t len);
// Gets or creates the label and resolves it with value; false on no memory.
// The label must not be resolved yet (callers check with LabelList_IsDefined).
bool LabelList_SetLabel(LabelList *list, const char *name, uint64_t len, int64_t value);
// Whether a label of that name exists and is resolved (creates nothing).
bool LabelList_IsDefined(LabelList *list, const char *name, uint64_t len);
// Number of entries whose promise is unresolved: used but never defined.
int64_t LabelList_GetUnresolvedCount(LabelList *list);
// Calls Promise_Free on every entry's promise and empties the list.
void LabelList_Free(LabelList *list);

#pragma GCC visibility pop
}  // namespace velk
