#include "common/instr.h"

#include <cstring>

namespace {

// Operand-type lists of the rows, one array per row, named after the opcode.
#define VELK_OPTYPES(name, ...) constexpr int optypes_##name[] = {0 __VA_OPT__(, ) __VA_ARGS__};
VELK_OPCODES(VELK_OPTYPES)
#undef VELK_OPTYPES

}  // namespace

// Each row points past the placeholder 0 that keeps empty lists legal C++.
const InstrInfo instr_table[OPCODE_COUNT] = {
#define VELK_ROW(name, ...)                                             \
    {#name, static_cast<int>(sizeof(optypes_##name) / sizeof(int)) - 1, \
     sizeof(optypes_##name) / sizeof(int) > 1 ? optypes_##name + 1 : nullptr},
    VELK_OPCODES(VELK_ROW)
#undef VELK_ROW
};
static_assert(sizeof(instr_table) / sizeof(instr_table[0]) == 36, "one row per opcode");

// Room for the longest name a caller may ask about, plus its terminator. The
// longest opcode name has 15 bytes, so anything that does not fit is no name.
constexpr size_t OPCODE_NAME_BUFFER = 128;

bool Executable_GetOpcodeBinaryFromName(const char *name, size_t name_len, int *opcode)
{
    if (name_len >= OPCODE_NAME_BUFFER) return false;
    char copy[OPCODE_NAME_BUFFER];
    memcpy(copy, name, name_len);
    copy[name_len] = '\0';
    for (int i = 0; i < OPCODE_COUNT; i++) {
        if (strcmp(copy, instr_table[i].name) == 0) {
            *opcode = i;
            return true;
        }
    }
    return false;
}

const char *Executable_GetOpcodeName(int opcode)
{
    return instr_table[opcode].name;
}
