/*
 * Manages the lifetime of a finished program and reads its instructions back. A plain, non-atomic
 * count in the record tracks its holders, and the last release also gives up the attached source.
 * Reading goes through Executable_Fetch, which uses the opcode's row in instr_table to turn raw
 * 64-bit slots into typed operands; the listing is built on it, fetching from index 0 until it
 * returns false.
 */
#include "velk/common/executable.h"

#include <cstring>

#include "velk/utils/assert.h"
#include "velk/utils/heap.h"

namespace velk {

Executable *Executable_Copy(Executable *exe)
{
    VELK_ASSERT(exe != NULL);
    exe->refs++;
    return exe;
}

// The record, code area and data area are one heap block (made by the
// builder), so releasing the record releases the whole program.
void Executable_Free(Executable *exe)
{
    VELK_ASSERT(exe != NULL);
    exe->refs--;
    VELK_ASSERT(exe->refs >= 0);
    if (exe->refs > 0) return;
    // The source goes first because its pointer is stored inside the block freed next.
    if (exe->src != nullptr) Source_Free(exe->src);
    Heap_Free(exe);
}

bool Executable_SetSource(Executable *exe, Source *source)
{
    Source *ref = Source_Copy(source);
    if (ref == nullptr) return false;
    exe->src = ref;
    return true;
}

Source *Executable_GetSource(Executable *exe)
{
    VELK_ASSERT(exe != NULL);
    return exe->src;
}

namespace {

// The instruction at index, or null when out of range or no text is attached
// to locate it in.
const Instruction *located_instr(Executable *exe, int index)
{
    VELK_ASSERT(exe != NULL);
    if (index < 0 || index >= exe->bodyl || exe->src == nullptr) return nullptr;
    return &exe->body[index];
}

// Decodes one stored slot by the operand type of the row.
Operand decode_operand(Executable *exe, int type, uint64_t slot)
{
    VELK_ASSERT(type != OPTP_PROMISE);
    Operand op;
    op.type = type;
    switch (type) {
        case OPTP_INT:
            op.as_int = static_cast<int64_t>(slot);
            break;
        case OPTP_FLOAT:
            // The slot holds the double's bit pattern, so the bytes are copied; a numeric cast
            // would turn the stored 1.0 into about 4.6e18.
            memcpy(&op.as_float, &slot, sizeof op.as_float);
            break;
        default: {
            // A string slot is a byte offset into the data area: after "ab" at 0, the next string
            // starts at 3. The resulting pointer borrows from exe and dies with it.
            int data_offset = static_cast<int>(slot);
            VELK_ASSERT(data_offset < exe->headl);
            op.as_string = exe->head + data_offset;
            break;
        }
    }
    return op;
}

}  // namespace

int Executable_GetInstrOffset(Executable *exe, int index)
{
    const Instruction *instr = located_instr(exe, index);
    return instr == nullptr ? -1 : instr->offset;
}

int Executable_GetInstrLength(Executable *exe, int index)
{
    const Instruction *instr = located_instr(exe, index);
    return instr == nullptr ? -1 : instr->length;
}

bool Executable_Fetch(Executable *exe, int index, int *opcode, Operand *opv, int *opc)
{
    VELK_ASSERT(exe != NULL);
    VELK_ASSERT(index >= 0);
    if (index >= exe->bodyl) return false;
    const Instruction *instr = &exe->body[index];
    if (opcode != nullptr) *opcode = instr->opcode;
    // Operands need both pointers; with either one null, only the opcode is delivered and *opc
    // stays as it was.
    if (opv == nullptr || opc == nullptr) return true;
    const InstrInfo *info = &instr_table[instr->opcode];
    // On entry *opc is the room in opv, on return the number written: room for 1 and a two-operand
    // row gives 1, dropping the second operand.
    int n = *opc < info->opcount ? *opc : info->opcount;
    for (int i = 0; i < n; i++) opv[i] = decode_operand(exe, info->optypes[i], instr->operands[i]);
    *opc = n;
    return true;
}

void Executable_Dump(Executable *exe)
{
    Executable_Dump2(exe, stderr);
}

void Executable_Dump2(Executable *exe, FILE *stream)
{
    int opcode;
    Operand opv[MAX_OPS];
    for (int i = 0;; i++) {
        // Set again each round, since the fetch overwrites it: after an instruction without
        // operands it would stay 0 and hide all later operands.
        int opc = MAX_OPS;
        if (!Executable_Fetch(exe, i, &opcode, opv, &opc)) break;
        fprintf(stream, "%d: %s ", i, Executable_GetOpcodeName(opcode));
        for (int k = 0; k < opc; k++) {
            switch (opv[k].type) {
                case OPTP_INT:
                    fprintf(stream, "%lld ", static_cast<long long>(opv[k].as_int));
                    break;
                case OPTP_FLOAT:
                    fprintf(stream, "%f ", opv[k].as_float);
                    break;
                default:
                    fprintf(stream, "[%s] ", opv[k].as_string);
                    break;
            }
        }
        fprintf(stream, "\n");
    }
}

}  // namespace velk
