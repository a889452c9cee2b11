#include "velk/utils/labellist.h"

#include <cstring>

#include "velk/utils/assert.h"

namespace velk {

// Slots of the index made with the list, in the same arena block: enough
// for the few dozen labels of a typical bytecode text without growing.
constexpr int64_t LABEL_INITIAL_SLOTS = 64;
// Largest index: its table must be one arena request, whose size is a
// 32-bit int (2^27 pointers of 8 bytes make 1 GiB). Past it chains lengthen.
constexpr int64_t LABEL_MAX_SLOTS = int64_t(1) << 27;
// Up to this many entries lookups walk one chain and the table is not even
// cleared: most bytecode texts have a handful of labels or none, and
// clearing 512 bytes for each would cost more than all their lookups.
constexpr int64_t LABEL_LIST_ONLY = 8;
// A value is a 64-bit instruction index.
constexpr int LABEL_VALUE_SIZE = sizeof(int64_t);

static_assert((LABEL_INITIAL_SLOTS & (LABEL_INITIAL_SLOTS - 1)) == 0, "a power of two");
static_assert(sizeof(LabelList) % 8 == 0);

// FNV-1a over the name's bytes.
static uint64_t hash_name(const char *name, uint64_t len)
{
    uint64_t hash = 14695981039346656037ull;
    for (uint64_t i = 0; i < len; i++) {
        hash ^= static_cast<unsigned char>(name[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

static Label **slot_for(Label **slots, int64_t slot_count, uint64_t hash)
{
    return &slots[hash & static_cast<uint64_t>(slot_count - 1)];
}

// Names are compared as bytes, case-sensitively, and must have the same length.
static bool same_name(const Label *label, const char *name, uint64_t len)
{
    return label->len == len && (len == 0 || memcmp(label->name, name, len) == 0);
}

// The chain a name of that hash is in: one of the table's, or the one chain
// of a short list.
static Label **chain_for(LabelList *list, uint64_t hash)
{
    return &list->chains[hash & list->mask];
}

// The entry of that name, or null.
static Label *find_label(LabelList *list, const char *name, uint64_t len, uint64_t hash)
{
    for (Label *label = *chain_for(list, hash); label != nullptr; label = label->hash_next)
        if (same_name(label, name, len)) return label;
    return nullptr;
}

// Lookups walk the one chain `few`; the table is left as it is.
static void use_few(LabelList *list)
{
    list->few = nullptr;
    list->chains = &list->few;
    list->mask = 0;
}

// Lookups go to the table of slot_count chains.
static void use_table(LabelList *list)
{
    list->chains = list->slots;
    list->mask = static_cast<uint64_t>(list->slot_count - 1);
}

// One slot of the index: the head of a chain of labels.
constexpr int64_t SLOT_BYTES = sizeof(Label *);  // NOLINT(bugprone-sizeof-expression)

// Puts label at the head of its chain.
static void index_label(Label **slot, Label *label)
{
    label->hash_next = *slot;
    *slot = label;
}

// Clears the table and enters every label in it: the list has just grown
// past LABEL_LIST_ONLY entries.
static void start_table(LabelList *list)
{
    memset(list->slots, 0, static_cast<size_t>(list->slot_count) * SLOT_BYTES);
    for (Label *label = list->head; label != nullptr; label = label->next)
        index_label(slot_for(list->slots, list->slot_count, hash_name(label->name, label->len)),
                    label);
    use_table(list);
}

// Doubles the index when it is more than 3/4 full. When the arena refuses
// the new table, or the index is at its largest, the old table stays in use:
// lookups remain correct, only their chains grow longer.
static void grow_index(LabelList *list)
{
    if (list->chains == &list->few) {
        if (list->count > LABEL_LIST_ONLY) start_table(list);
        return;
    }
    if (list->count * 4 <= list->slot_count * 3 || list->slot_count >= LABEL_MAX_SLOTS) return;
    int64_t slot_count = list->slot_count * 2;
    int bytes = static_cast<int>(slot_count * SLOT_BYTES);
    Label **slots = static_cast<Label **>(BPAlloc_Malloc(list->alloc, bytes));
    if (slots == nullptr) return;
    memset(slots, 0, static_cast<size_t>(bytes));
    for (Label *label = list->head; label != nullptr; label = label->next)
        index_label(slot_for(slots, slot_count, hash_name(label->name, label->len)), label);
    // The old table is abandoned in the arena.
    list->slots = slots;
    list->slot_count = slot_count;
    use_table(list);
}

LabelList *LabelList_New(BPAlloc *alloc)
{
    VELK_ASSERT(alloc != NULL);
    int slot_bytes = static_cast<int>(LABEL_INITIAL_SLOTS * SLOT_BYTES);
    void *block = BPAlloc_Malloc(alloc, static_cast<int>(sizeof(LabelList)) + slot_bytes);
    if (block == nullptr) return nullptr;

    LabelList *list = static_cast<LabelList *>(block);
    list->alloc = alloc;
    list->head = nullptr;
    list->slots = reinterpret_cast<Label **>(list + 1);
    list->slot_count = LABEL_INITIAL_SLOTS;
    list->count = 0;
    use_few(list);  // the table is cleared when it is first needed
    return list;
}

Promise *LabelList_GetLabel(LabelList *list, const char *name, uint64_t len)
{
    VELK_ASSERT(list != NULL);
    VELK_ASSERT(name != NULL);

    uint64_t hash = hash_name(name, len);
    Label *found = find_label(list, name, len, hash);
    if (found != nullptr) return found->promise;

    Promise *promise = Promise_New(list->alloc, LABEL_VALUE_SIZE);
    if (promise == nullptr) return nullptr;
    Label *label =
        static_cast<Label *>(BPAlloc_Malloc(list->alloc, static_cast<int>(sizeof(Label))));
    if (label == nullptr) {
        Promise_Free(promise);
        return nullptr;
    }
    label->name = name;
    label->len = len;
    label->promise = promise;
    label->next = list->head;
    list->head = label;
    index_label(chain_for(list, hash), label);
    list->count++;
    grow_index(list);
    return promise;
}

bool LabelList_SetLabel(LabelList *list, const char *name, uint64_t len, int64_t value)
{
    Promise *promise = LabelList_GetLabel(list, name, len);
    if (promise == nullptr) return false;
    Promise_Resolve(promise, &value, LABEL_VALUE_SIZE);
    return true;
}

bool LabelList_IsDefined(LabelList *list, const char *name, uint64_t len)
{
    VELK_ASSERT(list != NULL);
    VELK_ASSERT(name != NULL);
    Label *label = find_label(list, name, len, hash_name(name, len));
    return label != nullptr && Promise_hasResolved(label->promise);
}

int64_t LabelList_GetUnresolvedCount(LabelList *list)
{
    VELK_ASSERT(list != NULL);
    int64_t unresolved = 0;
    for (Label *label = list->head; label != nullptr; label = label->next)
        if (!Promise_hasResolved(label->promise)) unresolved++;
    return unresolved;
}

void LabelList_Free(LabelList *list)
{
    VELK_ASSERT(list != NULL);
    for (Label *label = list->head; label != nullptr; label = label->next)
        Promise_Free(label->promise);
    list->head = nullptr;
    list->count = 0;
    use_few(list);  // the table is cleared again when it is next needed
}

}  // namespace velk
