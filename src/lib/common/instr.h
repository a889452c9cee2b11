#pragma once
#include <cstddef>
#include <cstdint>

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

// X(name, operand types...) for every opcode, in row order. This list is the
// single source of the opcode enumerators, instr_table and name lookup.
#define VELK_OPCODES(X)            \
    X(NOPE)                        \
    X(POS)                         \
    X(NEG)                         \
    X(NOT)                         \
    X(ADD)                         \
    X(SUB)                         \
    X(MUL)                         \
    X(DIV)                         \
    X(EQL)                         \
    X(NQL)                         \
    X(LSS)                         \
    X(GRT)                         \
    X(LEQ)                         \
    X(GEQ)                         \
    X(AND)                         \
    X(OR)                          \
    X(ASS, OPTP_STRING)            \
    X(POP, OPTP_INT)               \
    X(CALL, OPTP_INT, OPTP_INT)    \
    X(SELECT)                      \
    X(INSERT)                      \
    X(INSERT2)                     \
    X(PUSHINT, OPTP_INT)           \
    X(PUSHFLT, OPTP_FLOAT)         \
    X(PUSHSTR, OPTP_STRING)        \
    X(PUSHVAR, OPTP_STRING)        \
    X(PUSHTRU)                     \
    X(PUSHFLS)                     \
    X(PUSHNNE)                     \
    X(PUSHFUN, OPTP_INT, OPTP_INT) \
    X(PUSHLST, OPTP_INT)           \
    X(PUSHMAP, OPTP_INT)           \
    X(RETURN, OPTP_INT)            \
    X(JUMPIFANDPOP, OPTP_INT)      \
    X(JUMPIFNOTANDPOP, OPTP_INT)   \
    X(JUMP, OPTP_INT)

enum Opcode : int {
#define VELK_OPCODE_ENUM(name, ...) name,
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
