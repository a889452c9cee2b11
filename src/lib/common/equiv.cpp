#include "velk/common/equiv.h"

#include <cstdarg>
#include <cstring>
#include <initializer_list>

#include "velk/utils/assert.h"

namespace velk {

namespace {

// Writes one line about a difference, unless there is no log to write to.
void log_line(FILE *log, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void log_line(FILE *log, const char *fmt, ...)
{
    if (log == nullptr) return;
    va_list args;
    va_start(args, fmt);
    vfprintf(log, fmt, args);
    va_end(args);
}

// Compares operand opno of two instructions with the same opcode. Integers
// count as whole 64-bit values; floats compare as numbers, so NaN equals
// nothing and +0.0 equals -0.0; strings compare by content, wherever they lie.
bool operands_equal(const Operand *exe1_opv, const Operand *exe2_opv, int opno, int i,
                    const char *name, FILE *log, const char *prefix)
{
    VELK_ASSERT(exe1_opv[opno].type == exe2_opv[opno].type);
    VELK_ASSERT(exe1_opv[opno].type != OPTP_PROMISE);
    const Operand &a = exe1_opv[opno];
    const Operand &b = exe2_opv[opno];
    switch (a.type) {
        case OPTP_INT:
            if (a.as_int == b.as_int) return true;
            log_line(log,
                     "%s%s Instructions (at index %d) have different integer operands (at index "
                     "%d) (%lld != %lld)\n",
                     prefix, name, i, opno, static_cast<long long>(a.as_int),
                     static_cast<long long>(b.as_int));
            return false;
        case OPTP_FLOAT:
            if (a.as_float == b.as_float) return true;
            log_line(log,
                     "%s%s Instructions (at index %d) have different floating operands (at index "
                     "%d) (%f != %f)\n",
                     prefix, name, i, opno, a.as_float, b.as_float);
            return false;
        default:
            if (strcmp(a.as_string, b.as_string) == 0) return true;
            log_line(log,
                     "%s%s Instructions (at index %d) have different string operands (at index "
                     "%d) (\"%s\" != \"%s\")\n",
                     prefix, name, i, opno, a.as_string, b.as_string);
            return false;
    }
}

// The string that an instruction's string slot points to.
const char *string_in(const Executable *exe, uint64_t slot)
{
    int data_offset = static_cast<int>(slot);
    VELK_ASSERT(data_offset < exe->headl);
    return exe->head + data_offset;
}

// Whether instruction i is the same in both programs, by the rules of
// operands_equal. The test runner compares every instruction of every test
// and nearly all of them are equal, so this reads both code areas in place
// instead of decoding each instruction into operand records first.
bool same_instruction(const Executable *exe1, const Executable *exe2, int i)
{
    const Instruction &a = exe1->body[i];
    const Instruction &b = exe2->body[i];
    if (a.opcode != b.opcode) return false;
    const InstrInfo &info = instr_table[a.opcode];
    for (int k = 0; k < info.opcount; k++) {
        switch (info.optypes[k]) {
            case OPTP_INT:
                if (a.operands[k] != b.operands[k]) return false;
                break;
            case OPTP_FLOAT: {
                double x, y;
                memcpy(&x, &a.operands[k], sizeof x);
                memcpy(&y, &b.operands[k], sizeof y);
                if (!(x == y)) return false;
                break;
            }
            default:
                if (strcmp(string_in(exe1, a.operands[k]), string_in(exe2, b.operands[k])) != 0)
                    return false;
                break;
        }
    }
    return true;
}

// Per opcode, a bit for each operand slot that holds a float.
constexpr uint8_t floatSlots(std::initializer_list<int> types)
{
    uint8_t mask = 0;
    int slot = 0;
    for (int type : types) {
        if (type == OPTP_FLOAT) mask = static_cast<uint8_t>(mask | 1u << slot);
        slot++;
    }
    return mask;
}

constexpr uint8_t float_slots[OPCODE_COUNT] = {
#define VELK_FLOAT_SLOTS(name, target, ...) floatSlots({__VA_ARGS__}),
    VELK_OPCODES(VELK_FLOAT_SLOTS)
#undef VELK_FLOAT_SLOTS
};
// A row read with the wrong columns would silently skip the NaN rule.
static_assert(float_slots[PUSHFLT] == 1 && float_slots[PUSHINT] == 0 && float_slots[NOPE] == 0);

bool is_nan_slot(uint64_t slot)
{
    double x;
    memcpy(&x, &slot, sizeof x);
    return x != x;
}

// Whether the instructions at one index of the two programs have the same
// opcode and the same bits in every slot, which, when the two data areas
// hold the same bytes, means the same instruction by the rules of
// operands_equal: equal integers, equal string offsets and so equal
// strings, and equal floats unless they are NaN (which the caller's full comparison then refuses).
// Unused slots are zero in both, so they compare too; when they differ the full comparison, which
// ignores them, decides.
bool same_bits(const Instruction &a, const Instruction &b)
{
    static_assert(MAX_OPS == 3, "the slots are compared one by one");
    if (a.opcode != b.opcode || a.operands[0] != b.operands[0] || a.operands[1] != b.operands[1] ||
        a.operands[2] != b.operands[2])
        return false;
    uint8_t floats = float_slots[a.opcode];
    if (floats == 0) return true;
    for (int k = 0; k < MAX_OPS; k++) {
        if ((floats >> k & 1u) != 0 && is_nan_slot(a.operands[k])) return false;
    }
    return true;
}

}  // namespace

bool Executable_Equiv(Executable *exe1, Executable *exe2, FILE *log, const char *prefix)
{
    VELK_ASSERT(exe1 != NULL);
    VELK_ASSERT(exe2 != NULL);
    // Skip the equal start of the two programs; from the first difference
    // (or the end of the shorter one) on, the loop below decodes and reports.
    int common = exe1->bodyl < exe2->bodyl ? exe1->bodyl : exe2->bodyl;
    int start = 0;
    // Programs built from the same text have the same data area, and then
    // most instructions are equal bit for bit.
    bool same_data =
        exe1->headl == exe2->headl &&
        (exe1->headl == 0 || memcmp(exe1->head, exe2->head, static_cast<size_t>(exe1->headl)) == 0);
    // Two loops, so that the common one tests same_data once, not per instruction.
    if (same_data) {
        // Read once: the loop writes nothing, but the compiler cannot know.
        const Instruction *body1 = exe1->body, *body2 = exe2->body;
        while (start < common &&
               (same_bits(body1[start], body2[start]) || same_instruction(exe1, exe2, start)))
            start++;
    } else {
        while (start < common && same_instruction(exe1, exe2, start)) start++;
    }
    if (start == exe1->bodyl && start == exe2->bodyl) return true;

    for (int i = start;; i++) {
        int exe1_opcode, exe2_opcode;
        Operand exe1_opv[MAX_OPS], exe2_opv[MAX_OPS];
        int exe1_opc = MAX_OPS, exe2_opc = MAX_OPS;
        bool more1 = Executable_Fetch(exe1, i, &exe1_opcode, exe1_opv, &exe1_opc);
        bool more2 = Executable_Fetch(exe2, i, &exe2_opcode, exe2_opv, &exe2_opc);
        if (more1 != more2) {
            log_line(log, "%sExecutables have different sizes\n", prefix);
            return false;
        }
        if (!more1) return true;
        if (exe1_opcode != exe2_opcode) {
            log_line(log, "%sInstructions at index %d have different opcodes (\"%s\" != \"%s\")\n",
                     prefix, i, Executable_GetOpcodeName(exe1_opcode),
                     Executable_GetOpcodeName(exe2_opcode));
            return false;
        }
        VELK_ASSERT(exe1_opc == exe2_opc);
        const char *name = Executable_GetOpcodeName(exe1_opcode);
        for (int opno = 0; opno < exe1_opc; opno++) {
            if (!operands_equal(exe1_opv, exe2_opv, opno, i, name, log, prefix)) return false;
        }
    }
}

}  // namespace velk
