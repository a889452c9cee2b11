/*
 * Turns an executable into a text listing in two passes. The first scans the whole program for
 * operands that point at instructions and numbers those instructions; the second fetches each
 * instruction again and prints it, taking label names from that table. The table must come from
 * the same program and be complete before printing starts, since a jump may point forward to a
 * line not yet written. An operand that cannot be written ends the listing early, with the text so
 * far already in the output.
 */
#include "velk/common/disasm.h"

#include <cinttypes>
#include <cstring>

#include "velk/utils/assert.h"
#include "velk/utils/heap.h"

namespace velk {

namespace {

bool write_operand(Executable *exe, int index, int opcode, int opno, const Operand &op,
                   const int *labels, FILE *out, Error *error)
{
    const char *name = Executable_GetOpcodeName(opcode);
    // A target outside the program names no instruction to put a label on;
    // it is written as the index itself, which assembles to the same operand.
    if (Executable_IsTargetOperand(opcode, opno) && op.as_int >= 0 && op.as_int < exe->bodyl) {
        // Holds because Disasm_Labels marked every in-range target beforehand; it looks at operand
        // 0 only, so an opcode with a target in another slot would trip this.
        VELK_ASSERT(labels[op.as_int] >= 0);
        fprintf(out, "L%d", labels[op.as_int]);
        return true;
    }
    // Targets outside the program arrive here too: with 3 instructions, target 7 is printed as 7,
    // while target -1 is refused like any negative integer.
    switch (op.type) {
        case OPTP_INT:
            if (op.as_int < 0) {
                Error_Report(error, false,
                             "Instruction %d (%s) has the negative integer operand %" PRId64
                             ", which the bytecode text cannot express",
                             index, name, op.as_int);
                return false;
            }
            fprintf(out, "%" PRId64, op.as_int);
            return true;
        case OPTP_FLOAT: {
            char text[FLOAT_TEXT_MAX];
            if (!Float_FindAssemblerText(op.as_float, text, sizeof text)) {
                Error_Report(error, false,
                             "Instruction %d (%s) has the float operand %.17g, which no decimal "
                             "text of the bytecode format reproduces",
                             index, name, op.as_float);
                return false;
            }
            fputs(text, out);
            return true;
        }
        case OPTP_STRING:
            if (strchr(op.as_string, '"') != nullptr) {
                Error_Report(error, false,
                             "Instruction %d (%s) has a string operand holding a double quote, "
                             "which the bytecode text cannot express",
                             index, name);
                return false;
            }
            fprintf(out, "\"%s\"", op.as_string);
            return true;
        default:
            VELK_ASSERT(op.type != OPTP_PROMISE);
            return false;
    }
}

}  // namespace

// Labels are numbered in instruction order, so a listing reads top to bottom
// as L0, L1, ...; a block of at least one int keeps an empty program's
// request from being a zero-byte allocation.
int *Disasm_Labels(Executable *exe, Error *error)
{
    VELK_ASSERT(exe != NULL);
    int *labels = (int *)Heap_Malloc(sizeof(int) * (size_t)(exe->bodyl > 0 ? exe->bodyl : 1));
    if (labels == nullptr) {
        Error_Report(error, true, "No memory");
        return nullptr;
    }
    for (int i = 0; i < exe->bodyl; i++) labels[i] = -1;
    for (int i = 0; i < exe->bodyl; i++) {
        int opcode;
        Operand opv[MAX_OPS];
        int opc = MAX_OPS;
        Executable_Fetch(exe, i, &opcode, opv, &opc);
        if (!Executable_IsTargetOperand(opcode, 0)) continue;
        int64_t target = opv[0].as_int;
        // Zero is only a mark here, so several jumps to one instruction share a single label.
        if (target >= 0 && target < exe->bodyl) labels[target] = 0;
    }
    // Turns marks into numbers: with targets 4 and 1, labels[1] becomes 0 and labels[4] becomes 1,
    // whichever jump came first.
    int next_label = 0;
    for (int i = 0; i < exe->bodyl; i++)
        if (labels[i] == 0) labels[i] = next_label++;
    return labels;
}

bool Disasm_Instruction(Executable *exe, int index, const int *labels, FILE *out, Error *error)
{
    int opcode;
    Operand opv[MAX_OPS];
    // Goes in as the capacity of opv and comes back as the number of operands fetched.
    int opc = MAX_OPS;
    bool found = Executable_Fetch(exe, index, &opcode, opv, &opc);
    VELK_ASSERT(found);
    fputs(Executable_GetOpcodeName(opcode), out);
    for (int opno = 0; opno < opc; opno++) {
        fputs(opno == 0 ? " " : ", ", out);
        if (!write_operand(exe, index, opcode, opno, opv[opno], labels, out, error)) return false;
    }
    return true;
}

bool Executable_Disassemble(Executable *exe, FILE *out, Error *error)
{
    int *labels = Disasm_Labels(exe, error);
    if (labels == nullptr) return false;
    bool ok = true;
    // A failure leaves through the loop condition rather than a return, so the label table is
    // freed on both outcomes.
    for (int i = 0; ok && i < exe->bodyl; i++) {
        if (labels[i] >= 0) fprintf(out, "L%d:\n", labels[i]);
        fputs("    ", out);
        ok = Disasm_Instruction(exe, i, labels, out, error);
        fputs(";\n", out);
    }
    Heap_Free(labels);
    return ok;
}

}  // namespace velk
