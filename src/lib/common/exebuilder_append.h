#pragma once
// In-place appends for the library's own callers (the code generator and the
// assembler). Not installed: the inline code writes into the bucket list's
// records, whose layout is the bucket list's own business, and no installed
// header may depend on it.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "velk/common/exebuilder.h"
#include "velk/utils/assert.h"
#include "velk/utils/bucketlist.h"

namespace velk {

// ---------------------------------------------------------------------------
// In-place appends for callers that name the opcode's operand shape: the
// same checks and the same result as ExeBuilder_Append, with the common case
// (the right shape, room in the last buckets) written straight into the code
// list by inline code. Everything else is handed to ExeBuilder_Append, which
// starts afresh, since nothing has been written yet.

namespace exebuilder_inline {

// The operand count and types of one row, known at compile time, so that an
// append whose opcode is a constant checks its row without a table read.
struct RowShape {
    int opcount;
    int types[MAX_OPS];
};

constexpr RowShape make_shape(std::initializer_list<int> types)
{
    RowShape shape{};
    for (int type : types) shape.types[shape.opcount++] = type;
    return shape;
}

#define VELK_EXEBUILDER_SHAPE(name, target, ...) make_shape({__VA_ARGS__}),
constexpr RowShape shapes[OPCODE_COUNT] = {VELK_OPCODES(VELK_EXEBUILDER_SHAPE)};
#undef VELK_EXEBUILDER_SHAPE

constexpr int INSTRUCTION_SIZE = static_cast<int>(sizeof(Instruction));

// The fields before the operands, with the padding after length zeroed as a
// zero-filled record would have it.
inline void write_head(Instruction *instr, int opcode, int offset, int length)
{
    constexpr size_t pad_start = offsetof(Instruction, length) + sizeof(int);
    constexpr size_t pad_size = offsetof(Instruction, operands) - pad_start;
    instr->opcode = opcode;
    instr->offset = offset;
    instr->length = length;
    if constexpr (pad_size > 0) memset(reinterpret_cast<char *>(instr) + pad_start, 0, pad_size);
}

// Room for one more instruction in the code list's last bucket, taken and
// given its head and zero operands; null when there is none.
inline Instruction *take(ExeBuilder *exeb, int opcode, int offset, int length)
{
    BucketList *code = exeb->code;
    Bucket *tail = code->tail;
    if (tail->size - tail->used < INSTRUCTION_SIZE || code->size > INT_MAX - INSTRUCTION_SIZE)
        return nullptr;
    Instruction *instr =
        reinterpret_cast<Instruction *>(reinterpret_cast<char *>(tail + 1) + tail->used);
    tail->used += INSTRUCTION_SIZE;
    code->size += INSTRUCTION_SIZE;
    // The whole record, padding included, as the checked path leaves it:
    // field by field, which takes fewer stores than clearing it first.
    write_head(instr, opcode, offset, length);
    for (uint64_t &operand : instr->operands) operand = 0;
    return instr;
}

inline bool is_shape(int opcode, int opc, int type)
{
    const RowShape &shape = shapes[opcode];
    if (shape.opcount != opc) return false;
    for (int i = 0; i < opc; i++)
        if (shape.types[i] != type) return false;
    return true;
}

}  // namespace exebuilder_inline

// An instruction without operands.
inline bool ExeBuilder_AppendPlain(ExeBuilder *exeb, Error *error, int opcode, int offset,
                                   int length)
{
    VELK_ASSERT(exeb != NULL);
    if (exebuilder_inline::is_shape(opcode, 0, OPTP_INT) &&
        exebuilder_inline::take(exeb, opcode, offset, length) != nullptr)
        return true;
    return ExeBuilder_Append(exeb, error, opcode, nullptr, 0, offset, length);
}

// An instruction with opc int operands (1 or 2): a, then b.
inline bool ExeBuilder_AppendInts(ExeBuilder *exeb, Error *error, int opcode, int opc, int64_t a,
                                  int64_t b, int offset, int length)
{
    VELK_ASSERT(exeb != NULL);
    VELK_ASSERT(opc == 1 || opc == 2);
    if (exebuilder_inline::is_shape(opcode, opc, OPTP_INT)) {
        Instruction *instr = exebuilder_inline::take(exeb, opcode, offset, length);
        if (instr != nullptr) {
            instr->operands[0] = static_cast<uint64_t>(a);
            if (opc == 2) instr->operands[1] = static_cast<uint64_t>(b);
            return true;
        }
    }
    Operand ops[2];
    ops[0].type = OPTP_INT;
    ops[0].as_int = a;
    ops[1].type = OPTP_INT;
    ops[1].as_int = b;
    return ExeBuilder_Append(exeb, error, opcode, ops, opc, offset, length);
}

// An instruction with one float operand.
inline bool ExeBuilder_AppendFloat(ExeBuilder *exeb, Error *error, int opcode, double value,
                                   int offset, int length)
{
    VELK_ASSERT(exeb != NULL);
    if (exebuilder_inline::is_shape(opcode, 1, OPTP_FLOAT)) {
        Instruction *instr = exebuilder_inline::take(exeb, opcode, offset, length);
        if (instr != nullptr) {
            memcpy(&instr->operands[0], &value, sizeof value);
            return true;
        }
    }
    Operand op;
    op.type = OPTP_FLOAT;
    op.as_float = value;
    return ExeBuilder_Append(exeb, error, opcode, &op, 1, offset, length);
}

namespace exebuilder_inline {

// The string append with the text's size, its NUL included, already known:
// the text has no NUL among its first need - 1 bytes.
inline bool append_string(ExeBuilder *exeb, Error *error, int opcode, const char *text, size_t need,
                          int offset, int length)
{
    BucketList *data = exeb->data;
    Bucket *data_tail = data->tail;
    if (is_shape(opcode, 1, OPTP_STRING) && need <= BUCKET_SIZE &&
        static_cast<size_t>(data_tail->size - data_tail->used) >= need &&
        data->size <= INT_MAX - static_cast<int>(need)) {
        Instruction *instr = take(exeb, opcode, offset, length);
        if (instr != nullptr) {
            char *dest = reinterpret_cast<char *>(data_tail + 1) + data_tail->used;
            instr->operands[0] = static_cast<uint64_t>(data->size);
            data_tail->used += static_cast<int>(need);
            data->size += static_cast<int>(need);
            // Last, so that nothing needs keeping across the call.
            memcpy(dest, text, need);
            return true;
        }
    }
    Operand op;
    op.type = OPTP_STRING;
    op.as_string = text;
    return ExeBuilder_Append(exeb, error, opcode, &op, 1, offset, length);
}

}  // namespace exebuilder_inline

// An instruction with one string operand: the text, up to its NUL, goes to
// the end of the data area, and the slot holds where it begins there.
inline bool ExeBuilder_AppendString(ExeBuilder *exeb, Error *error, int opcode, const char *text,
                                    int offset, int length)
{
    VELK_ASSERT(exeb != NULL);
    return exebuilder_inline::append_string(exeb, error, opcode, text, strlen(text) + 1, offset,
                                            length);
}

// The same for a text whose length, size bytes without a NUL among them, the
// caller already knows, so that the text is not measured again.
inline bool ExeBuilder_AppendSizedString(ExeBuilder *exeb, Error *error, int opcode,
                                         const char *text, int size, int offset, int length)
{
    VELK_ASSERT(exeb != NULL);
    return exebuilder_inline::append_string(exeb, error, opcode, text,
                                            static_cast<size_t>(size) + 1, offset, length);
}

}  // namespace velk
