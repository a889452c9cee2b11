#include "velk/common/instr.h"

#include <cstdint>
#include <cstring>

#include "velk/utils/assert.h"

namespace velk {

namespace {

// Operand-type lists of the rows, one array per row, named after the opcode.
#define VELK_OPTYPES(name, target, ...) \
    constexpr int optypes_##name[] = {0 __VA_OPT__(, ) __VA_ARGS__};
VELK_OPCODES(VELK_OPTYPES)
#undef VELK_OPTYPES

}  // namespace

// Each row points past the placeholder 0 that keeps empty lists legal C++.
const InstrInfo instr_table[OPCODE_COUNT] = {
#define VELK_ROW(name, target, ...)                                     \
    {#name, static_cast<int>(sizeof(optypes_##name) / sizeof(int)) - 1, \
     sizeof(optypes_##name) / sizeof(int) > 1 ? optypes_##name + 1 : nullptr, target},
    VELK_OPCODES(VELK_ROW)
#undef VELK_ROW
};
static_assert(sizeof(instr_table) / sizeof(instr_table[0]) == 36, "one row per opcode");

// Room for the longest name a caller may ask about, plus its terminator. The
// longest opcode name has 15 bytes, so anything that does not fit is no name.
constexpr size_t OPCODE_NAME_BUFFER = 128;

// The assembler looks up one opcode name per statement, so names are found
// through a hash index built at compile time from the rows' names instead of
// by comparing the name with every row in turn. The answer is the same: the
// rows' names are all different, so the one equal row is the first.

constexpr const char *opcode_names[OPCODE_COUNT] = {
#define VELK_NAME(name, target, ...) #name,
    VELK_OPCODES(VELK_NAME)
#undef VELK_NAME
};

// Slots of the index: a power of two, under half full.
constexpr int NAME_INDEX_SLOTS = 128;
static_assert(NAME_INDEX_SLOTS >= 2 * OPCODE_COUNT);

constexpr uint32_t name_hash_step(uint32_t hash, char c)
{
    return (hash ^ static_cast<unsigned char>(c)) * 16777619u;  // FNV-1a
}
constexpr uint32_t NAME_HASH_SEED = 2166136261u;

constexpr size_t const_length(const char *text)
{
    size_t n = 0;
    while (text[n] != '\0') n++;
    return n;
}

// Row index of every slot (-1 for none), linear probing.
struct NameIndex {
    int8_t row[NAME_INDEX_SLOTS];
    uint8_t length[OPCODE_COUNT];
};

constexpr NameIndex make_name_index()
{
    NameIndex index{};
    for (int s = 0; s < NAME_INDEX_SLOTS; s++) index.row[s] = -1;
    for (int i = 0; i < OPCODE_COUNT; i++) {
        uint32_t hash = NAME_HASH_SEED;
        for (const char *c = opcode_names[i]; *c != '\0'; c++) hash = name_hash_step(hash, *c);
        uint32_t slot = hash % NAME_INDEX_SLOTS;
        while (index.row[slot] != -1) slot = (slot + 1) % NAME_INDEX_SLOTS;
        index.row[slot] = static_cast<int8_t>(i);
        index.length[i] = static_cast<uint8_t>(const_length(opcode_names[i]));
    }
    return index;
}

constexpr NameIndex name_index = make_name_index();

constexpr size_t longest_name()
{
    size_t longest = 0;
    for (const char *name : opcode_names) {
        if (const_length(name) > longest) longest = const_length(name);
    }
    return longest;
}
// same_short_text reads at most two 8-byte words of each text.
static_assert(longest_name() <= 16, "opcode names fit two overlapping words");

template <typename Word>
static Word load_word(const char *p)
{
    Word w;
    memcpy(&w, p, sizeof w);
    return w;
}

// Whether a and b hold the same n bytes (n at most 16). Reads only those
// bytes, as two words that overlap when n is not twice the word size; the
// assembler compares one name per statement, where a byte loop costs more.
static bool same_short_text(const char *a, const char *b, size_t n)
{
    if (n >= 8) {
        return load_word<uint64_t>(a) == load_word<uint64_t>(b) &&
               load_word<uint64_t>(a + n - 8) == load_word<uint64_t>(b + n - 8);
    }
    if (n >= 4) {
        return load_word<uint32_t>(a) == load_word<uint32_t>(b) &&
               load_word<uint32_t>(a + n - 4) == load_word<uint32_t>(b + n - 4);
    }
    if (n >= 2) {
        return load_word<uint16_t>(a) == load_word<uint16_t>(b) &&
               load_word<uint16_t>(a + n - 2) == load_word<uint16_t>(b + n - 2);
    }
    return n == 0 || a[0] == b[0];
}

bool Executable_GetOpcodeBinaryFromName(const char *name, size_t name_len, int *opcode)
{
    if (name_len >= OPCODE_NAME_BUFFER) return false;
    // The name is the text up to its first zero byte, as in a terminated copy.
    uint32_t hash = NAME_HASH_SEED;
    size_t len = 0;
    for (; len < name_len && name[len] != '\0'; len++) hash = name_hash_step(hash, name[len]);
    for (uint32_t slot = hash % NAME_INDEX_SLOTS; name_index.row[slot] != -1;
         slot = (slot + 1) % NAME_INDEX_SLOTS) {
        int row = name_index.row[slot];
        if (name_index.length[row] != len) continue;
        if (same_short_text(opcode_names[row], name, len)) {
            *opcode = row;
            return true;
        }
    }
    return false;
}

const char *Executable_GetOpcodeName(int opcode)
{
    return instr_table[opcode].name;
}

bool Executable_IsTargetOperand(int opcode, int opno)
{
    VELK_ASSERT(opcode >= 0 && opcode < OPCODE_COUNT);
    return opno == 0 && instr_table[opcode].target;
}

}  // namespace velk
