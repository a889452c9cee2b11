#include "velk/common/exebuilder.h"

#include <climits>
#include <cstddef>
#include <cstring>

#include "velk/common/exebuilder_append.h"
#include "velk/utils/assert.h"
#include "velk/utils/bucketlist.h"
#include "velk/utils/heap.h"
#include "velk/utils/promise.h"

namespace velk {

// Reports at the span of the instruction being appended, when it has one.
#define REPORT_AT_SPAN(error, internal, offset, length, ...)                    \
    ((offset) >= 0 && (length) >= 0                                             \
         ? Error_ReportAt((error), (internal), (offset), (length), __VA_ARGS__) \
         : Error_Report((error), (internal), __VA_ARGS__))

namespace {

// The operand types an instruction can store (OPTP_PROMISE is only a way of
// handing one over), which the message tables below are indexed by.
constexpr int STORED_OPERAND_TYPES = 3;

// Names and articles of the stored operand types, giving "an int", "a float",
// "a string" in messages.
constexpr const char *operand_type_names[] = {"int", "float", "string"};
constexpr const char *operand_type_arts[] = {"an", "a", "a"};
// The value size a promise must have to stand for an operand of each type:
// its bytes are copied into one 64-bit operand slot as they are.
constexpr int operand_type_sizes[] = {8, 8, 8};

static_assert(sizeof(operand_type_names) / sizeof(operand_type_names[0]) == STORED_OPERAND_TYPES);
static_assert(sizeof(operand_type_arts) / sizeof(operand_type_arts[0]) == STORED_OPERAND_TYPES);
static_assert(sizeof(operand_type_sizes) / sizeof(operand_type_sizes[0]) == STORED_OPERAND_TYPES);
static_assert(sizeof(Instruction::operands[0]) == 8, "a promise value fills one slot exactly");

// Index of a stored operand type into the tables above.
int stored_type(int type)
{
    VELK_ASSERT(type >= 0 && type < STORED_OPERAND_TYPES);
    return type;
}

// Served when a promise subscribed to an operand slot has copied its value.
void promise_callback(void *userp)
{
    VELK_ASSERT(userp != NULL);
    ExeBuilder *exeb = static_cast<ExeBuilder *>(userp);
    exeb->promc--;
    VELK_ASSERT(exeb->promc >= 0);
}

// Subscribes slot to the promise given for an operand of expected_type.
// Always inlined: both appends of a promise take it on their main path.
[[gnu::always_inline]] inline bool fill_promise_slot(ExeBuilder *exeb, Error *error,
                                                     const Instruction *instr, uint64_t *slot,
                                                     Promise *promise, int expected_type)
{
    int offset = instr->offset, length = instr->length;
    if (expected_type == OPTP_STRING) {
        REPORT_AT_SPAN(error, true, offset, length,
                       "Promise values can't be provided as string operands");
        return false;
    }
    int size = promise->size;
    int required = operand_type_sizes[stored_type(expected_type)];
    if (size != required) {
        REPORT_AT_SPAN(error, true, offset, length,
                       "Provided promise has a value size of %d, but since %s %s was expected, "
                       "the promise size must be %d",
                       size, operand_type_arts[expected_type], operand_type_names[expected_type],
                       required);
        return false;
    }
    exeb->promc++;
    if (!Promise_Subscribe2(promise, slot, exeb, promise_callback)) {
        REPORT_AT_SPAN(error, true, offset, length, "No memory");
        return false;
    }
    return true;
}

// Checks operand i of instruction info against its row and fills its slot.
bool fill_slot(ExeBuilder *exeb, Error *error, const InstrInfo *info, const Operand *opv, int i,
               Instruction *instr)
{
    uint64_t *slot = &instr->operands[i];
    int expected_type = info->optypes[i];
    VELK_ASSERT(expected_type != OPTP_PROMISE);
    const Operand *op = &opv[i];
    if (op->type == OPTP_PROMISE) {
        VELK_ASSERT(opv[i].as_promise != NULL);
        return fill_promise_slot(exeb, error, instr, slot, op->as_promise, expected_type);
    }
    if (op->type != expected_type) {
        int given = stored_type(op->type);
        REPORT_AT_SPAN(error, true, instr->offset, instr->length,
                       "Instruction %s expects %s %s as operand %d, but %s %s was provided instead",
                       info->name, operand_type_arts[expected_type],
                       operand_type_names[expected_type], i, operand_type_arts[given],
                       operand_type_names[given]);
        return false;
    }
    switch (op->type) {
        case OPTP_INT:
            *slot = static_cast<uint64_t>(op->as_int);
            return true;
        case OPTP_FLOAT:
            memcpy(slot, &op->as_float, sizeof *slot);
            return true;
        default: {
            // The string begins where the data area ends now; its NUL goes with it.
            *slot = static_cast<uint64_t>(BucketList_Size(exeb->data));
            int size = static_cast<int>(strlen(op->as_string)) + 1;
            if (!BucketList_Append(exeb->data, op->as_string, size)) {
                REPORT_AT_SPAN(error, true, instr->offset, instr->length, "No memory");
                return false;
            }
            return true;
        }
    }
}

// Capacities of the first buckets of the two lists. The program of a test
// case has a few dozen instructions and strings, so with small first buckets
// the builder and both lists fit in the arena's current chunk next to the
// syntax tree or the label list, instead of each list taking a chunk (a heap
// block) of its own; longer programs go on in 4096-byte buckets as usual.
constexpr int FIRST_CODE_BUCKET = 32 * static_cast<int>(sizeof(Instruction));
constexpr int FIRST_DATA_BUCKET = 256;

}  // namespace

ExeBuilder *ExeBuilder_New(BPAlloc *alloc)
{
    VELK_ASSERT(alloc != NULL);
    ExeBuilder *exeb = static_cast<ExeBuilder *>(BPAlloc_Malloc(alloc, sizeof(ExeBuilder)));
    if (exeb == nullptr) return nullptr;
    exeb->promc = 0;
    exeb->data = BucketList_New2(alloc, FIRST_DATA_BUCKET);
    if (exeb->data == nullptr) return nullptr;
    exeb->code = BucketList_New2(alloc, FIRST_CODE_BUCKET);
    if (exeb->code == nullptr) return nullptr;
    return exeb;
}

// The callers that know an opcode's operand shape (the code generator, the
// assembler) take the inline appends of the header for the common cases;
// this is the path with every check and message, and theirs for the rest.
bool ExeBuilder_Append(ExeBuilder *exeb, Error *error, int opcode, const Operand *opv, int opc,
                       int offset, int length)
{
    VELK_ASSERT(exeb != NULL);
    VELK_ASSERT(opc >= 0);
    const InstrInfo *info = &instr_table[opcode];
    if (opc != info->opcount) {
        REPORT_AT_SPAN(error, true, offset, length,
                       "Instruction %s expects %d operands, but %d were provided", info->name,
                       info->opcount, opc);
        return false;
    }
    VELK_ASSERT(opc <= MAX_OPS);
    // Reserved in place and never moved, so promise subscriptions may point into it.
    Instruction *instr =
        static_cast<Instruction *>(BucketList_Append2(exeb->code, nullptr, sizeof(Instruction)));
    if (instr == nullptr) {
        REPORT_AT_SPAN(error, true, offset, length, "No memory");
        return false;
    }
    exebuilder_inline::write_head(instr, opcode, offset, length);
    for (int i = 0; i < opc; i++) {
        if (!fill_slot(exeb, error, info, opv, i, instr)) return false;
    }
    return true;
}

bool ExeBuilder_AppendPromise(ExeBuilder *exeb, Error *error, int opcode, Promise *promise,
                              int offset, int length)
{
    VELK_ASSERT(exeb != NULL);
    VELK_ASSERT(promise != NULL);
    const InstrInfo *info = &instr_table[opcode];
    if (info->opcount == 1) {
        Instruction *instr = exebuilder_inline::take(exeb, opcode, offset, length);
        if (instr != nullptr) {
            VELK_ASSERT(info->optypes[0] != OPTP_PROMISE);
            return fill_promise_slot(exeb, error, instr, &instr->operands[0], promise,
                                     info->optypes[0]);
        }
    }
    Operand op;
    op.type = OPTP_PROMISE;
    op.as_promise = promise;
    return ExeBuilder_Append(exeb, error, opcode, &op, 1, offset, length);
}

bool ExeBuilder_AppendPromiseInt(ExeBuilder *exeb, Error *error, int opcode, Promise *promise,
                                 int64_t value, int offset, int length)
{
    VELK_ASSERT(exeb != NULL);
    VELK_ASSERT(promise != NULL);
    const InstrInfo *info = &instr_table[opcode];
    if (info->opcount == 2 && info->optypes[1] == OPTP_INT) {
        Instruction *instr = exebuilder_inline::take(exeb, opcode, offset, length);
        if (instr != nullptr) {
            VELK_ASSERT(info->optypes[0] != OPTP_PROMISE);
            // In slot order, as the checked path fills them.
            if (!fill_promise_slot(exeb, error, instr, &instr->operands[0], promise,
                                   info->optypes[0]))
                return false;
            instr->operands[1] = static_cast<uint64_t>(value);
            return true;
        }
    }
    Operand ops[2];
    ops[0].type = OPTP_PROMISE;
    ops[0].as_promise = promise;
    ops[1].type = OPTP_INT;
    ops[1].as_int = value;
    return ExeBuilder_Append(exeb, error, opcode, ops, 2, offset, length);
}

int ExeBuilder_InstrCount(ExeBuilder *exeb)
{
    // The list's own field, as the in-place appends read it.
    int raw_size = exeb->code->size;
    VELK_ASSERT(raw_size % sizeof(Instruction) == 0);
    return static_cast<int>(raw_size / sizeof(Instruction));
}

BPAlloc *ExeBuilder_GetAlloc(ExeBuilder *exeb)
{
    return exeb->data->alloc;
}

Executable *ExeBuilder_Finalize(ExeBuilder *exeb, Error *error)
{
    return ExeBuilder_Finalize2(exeb, error, -1, 0);
}

Executable *ExeBuilder_Finalize2(ExeBuilder *exeb, Error *error, int offset, int length)
{
    VELK_ASSERT(exeb != NULL);
    if (exeb->promc > 0) {
        REPORT_AT_SPAN(error, true, offset, length, "There are still %d unfulfilled promises",
                       exeb->promc);
        return nullptr;
    }
    int data_size = BucketList_Size(exeb->data);
    int code_size = BucketList_Size(exeb->code);
    VELK_ASSERT(code_size % sizeof(Instruction) == 0);
    // The record, then the code area, then the data area: one block, so that
    // the program is released with one free and fetching never allocates.
    static_assert(sizeof(Executable) % alignof(Instruction) == 0, "the code area is aligned");
    size_t block = sizeof(Executable) + static_cast<size_t>(code_size) + data_size;
    Executable *exe = static_cast<Executable *>(Heap_Malloc(block));
    if (exe == nullptr) {
        REPORT_AT_SPAN(error, true, offset, length, "No memory");
        return nullptr;
    }
    exe->refs = 1;
    exe->headl = data_size;
    exe->bodyl = static_cast<int>(code_size / sizeof(Instruction));
    exe->body = reinterpret_cast<Instruction *>(exe + 1);
    exe->head = reinterpret_cast<char *>(exe->body + exe->bodyl);
    exe->src = nullptr;
    BucketList_Copy(exeb->data, exe->head, -1);
    BucketList_Copy(exeb->code, exe->body, -1);
    return exe;
}

}  // namespace velk
