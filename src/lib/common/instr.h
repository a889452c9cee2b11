#pragma once
#include <cstddef>
#include <cstdint>

namespace velk {
#pragma GCC visibility push(default)

struct Promise;

// The instruction set: the one table the code generator, the assembler, the
// executable and the comparison share. Opcodes are numbered by their row.

enum OperandType {
    OPTP_INT = 0,
    OPTP_FLOAT = 1,
    OPTP_STRING = 2,
    OPTP_PROMISE = 3,  // only for operands handed to the builder; never stored
};

// Operand slots of every stored instruction. No opcode takes more than 2.
constexpr int MAX_OPS = 3;

// X(name, target, operand types...) for every opcode, in row order; target
// says that operand 0 is an instruction index (a jump or function target),
// which the bytecode text writes as a label. This list is the single source
// of the opcode enumerators, instr_table and name lookup.
#define VELK_OPCODES(X)                  \
    X(NOPE, false)                       \
    X(POS, false)                        \
    X(NEG, false)                        \
    X(NOT, false)                        \
    X(ADD, false)                        \
    X(SUB, false)                        \
    X(MUL, false)                        \
    X(DIV, false)                        \
    X(EQL, false)                        \
    X(NQL, false)                        \
    X(LSS, false)                        \
    X(GRT, false)                        \
    X(LEQ, false)                        \
    X(GEQ, false)                        \
    X(AND, false)                        \
    X(OR, false)                         \
    X(ASS, false, OPTP_STRING)           \
    X(POP, false, OPTP_INT)              \
    X(CALL, false, OPTP_INT, OPTP_INT)   \
    X(SELECT, false)                     \
    X(INSERT, false)                     \
    X(INSERT2, false)                    \
    X(PUSHINT, false, OPTP_INT)          \
    X(PUSHFLT, false, OPTP_FLOAT)        \
    X(PUSHSTR, false, OPTP_STRING)       \
    X(PUSHVAR, false, OPTP_STRING)       \
    X(PUSHTRU, false)                    \
    X(PUSHFLS, false)                    \
    X(PUSHNNE, false)                    \
    X(PUSHFUN, true, OPTP_INT, OPTP_INT) \
    X(PUSHLST, false, OPTP_INT)          \
    X(PUSHMAP, false, OPTP_INT)          \
    X(RETURN, false, OPTP_INT)           \
    X(JUMPIFANDPOP, true, OPTP_INT)      \
    X(JUMPIFNOTANDPOP, true, OPTP_INT)   \
    X(JUMP, true, OPTP_INT)

enum Opcode : int {
#define VELK_OPCODE_ENUM(name, target, ...) name,
    VELK_OPCODES(VELK_OPCODE_ENUM)
#undef VELK_OPCODE_ENUM
        OPCODE_COUNT
};
static_assert(OPCODE_COUNT == 36, "the instruction set has 36 opcodes");

// One row of instr_table.
struct InstrInfo {
    const char *name;    // upper case, zero-terminated
    int opcount;         // 0..2
    const int *optypes;  // opcount operand types, null when opcount is 0
    bool target;         // operand 0 is an instruction index, written as a label
};

extern const InstrInfo instr_table[OPCODE_COUNT];

// The tagged operand value handed to the builder and returned by fetching.
struct Operand {
    int type;  // an OperandType
    union {
        int64_t as_int;
        double as_float;
        const char *as_string;
        Promise *as_promise;
    };
};

// Finds the opcode named by name_len bytes at name (exact, case-sensitive).
bool Executable_GetOpcodeBinaryFromName(const char *name, size_t name_len, int *opcode);
// The name of a valid opcode (0..35).
const char *Executable_GetOpcodeName(int opcode);
// Whether operand opno of a valid opcode is an instruction index (a jump or
// function target).
bool Executable_IsTargetOperand(int opcode, int opno);

#pragma GCC visibility pop
}  // namespace velk
