#pragma once
// The opcode named by a name of the text, found through an index made at
// compile time from the opcode list. Internal to the assembler.
#include <climits>
#include <cstdint>

#include "velk/assembler/lexer.h"
#include "velk/common/instr.h"

namespace velk_internal::asmtext {

// Every statement names its opcode, so the names are found through an index
// made at compile time from the opcode list, keyed by the length and three
// bytes of the name, chosen so that every name has a slot of its own. Opcode
// names are identifiers, so the assembler's names hold no zero byte and the
// answer is the one Executable_GetOpcodeBinaryFromName gives.
inline constexpr const char *opcode_names[OPCODE_COUNT] = {
#define VELK_NAME(name, ...) #name,
    VELK_OPCODES(VELK_NAME)
#undef VELK_NAME
};

constexpr int constLength(const char *text)
{
    int n = 0;
    while (text[n] != '\0') n++;
    return n;
}

// Slots of the index: a power of two, under a third full.
constexpr unsigned OPCODE_SLOTS = 128;
static_assert(OPCODE_SLOTS >= 3 * OPCODE_COUNT);
// The key reads the last two bytes, so it needs names of two bytes or more.
constexpr int SHORTEST_KEYED_NAME = 2;

constexpr unsigned opcodeSlot(const char *name, int length)
{
    unsigned first = static_cast<unsigned char>(name[0]);
    unsigned second_last = static_cast<unsigned char>(name[length - 2]);
    unsigned last = static_cast<unsigned char>(name[length - 1]);
    return (first + second_last * 6 + last + static_cast<unsigned>(length) * 6) % OPCODE_SLOTS;
}

// A slot of the index: the name that keys to it, zero-padded, or nothing.
struct OpcodeSlot {
    char name[16];
    uint8_t length;  // 0 for a slot no name keys to
    int8_t row;      // -1 for a slot no name keys to
};

struct OpcodeIndex {
    OpcodeSlot slot[OPCODE_SLOTS];
    int shortest;
    int longest;
    bool one_slot_each;  // no two names key to the same slot
};

constexpr OpcodeIndex makeOpcodeIndex()
{
    OpcodeIndex index{};
    for (unsigned s = 0; s < OPCODE_SLOTS; s++) index.slot[s].row = -1;
    index.shortest = INT_MAX;
    index.one_slot_each = true;
    for (int i = 0; i < OPCODE_COUNT; i++) {
        int length = constLength(opcode_names[i]);
        if (length < index.shortest) index.shortest = length;
        if (length > index.longest) index.longest = length;
        if (length >= 16) continue;  // refused by the assertion below
        OpcodeSlot &slot = index.slot[opcodeSlot(opcode_names[i], length)];
        if (slot.row != -1) index.one_slot_each = false;
        for (int k = 0; k < length; k++) slot.name[k] = opcode_names[i][k];
        slot.length = static_cast<uint8_t>(length);
        slot.row = static_cast<int8_t>(i);
    }
    return index;
}

inline constexpr OpcodeIndex opcode_index = makeOpcodeIndex();
static_assert(opcode_index.shortest >= SHORTEST_KEYED_NAME);
static_assert(opcode_index.longest < 16, "the names fit their padded copies");
// The lookup reads the one slot a name keys to, so no two names may share
// one: a new opcode that breaks this asks for other factors in opcodeSlot.
static_assert(opcode_index.one_slot_each, "every opcode name has a slot of its own");

// Whether the n bytes at a and b are the same, for n from 2 to 15: the first
// and the last word of the right size cover them all, and reading them
// reads nothing outside the n bytes.
template <typename Word>
bool sameByEnds(const char *a, const char *b, int n)
{
    int last = n - static_cast<int>(sizeof(Word));
    return loadWord<Word>(a) == loadWord<Word>(b) &&
           loadWord<Word>(a + last) == loadWord<Word>(b + last);
}

// The opcode named by the identifier [name, name + length), or -1. Only the
// slot the name keys to can hold it; the length test also refuses an empty
// slot (length 0) and a name too long for any slot.
inline int findOpcode(const char *name, int length)
{
    if (length < opcode_index.shortest) return -1;
    const OpcodeSlot &slot = opcode_index.slot[opcodeSlot(name, length)];
    if (slot.length != length) return -1;
    bool same = length >= 8   ? sameByEnds<uint64_t>(slot.name, name, length)
                : length >= 4 ? sameByEnds<uint32_t>(slot.name, name, length)
                              : sameByEnds<uint16_t>(slot.name, name, length);
    return same ? slot.row : -1;
}

}  // namespace velk_internal::asmtext
