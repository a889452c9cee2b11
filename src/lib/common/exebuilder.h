#pragma once
#include <cstdint>

#include "velk/common/executable.h"
#include "velk/utils/bpalloc.h"
#include "velk/utils/error.h"

namespace velk {
#pragma GCC visibility push(default)

struct BucketList;

// Makes an Executable one checked instruction at a time. Lives in an arena.
struct ExeBuilder {
    BucketList *data;  // future data area
    BucketList *code;  // future code area: Instruction records
    int promc;         // promise operands subscribed and not yet resolved
};

// A builder in alloc, or null when the arena fails (no Error written).
ExeBuilder *ExeBuilder_New(BPAlloc *alloc);
// Appends one instruction, checking it against instr_table; false after a
// report, which names the span (offset, length) unless offset is negative.
bool ExeBuilder_Append(ExeBuilder *exeb, Error *error, int opcode, const Operand *opv, int opc,
                       int offset, int length);
// Appends an instruction whose one operand is the value of promise (an
// 8-byte int once resolved): the same checks and result as ExeBuilder_Append
// given that operand, without its per-operand loop.
bool ExeBuilder_AppendPromise(ExeBuilder *exeb, Error *error, int opcode, Promise *promise,
                              int offset, int length);
// The same for an instruction whose operands are the value of promise and
// then the int value (a function's body and its argument count).
bool ExeBuilder_AppendPromiseInt(ExeBuilder *exeb, Error *error, int opcode, Promise *promise,
                                 int64_t value, int offset, int length);
// Instructions appended so far: the index the next one gets.
int ExeBuilder_InstrCount(ExeBuilder *exeb);
BPAlloc *ExeBuilder_GetAlloc(ExeBuilder *exeb);
// Packs code and strings into a new Executable; null after a report.
Executable *ExeBuilder_Finalize(ExeBuilder *exeb, Error *error);
// The same, with any report placed at the span (offset, length) of the text
// being read, or at none when offset is negative.
Executable *ExeBuilder_Finalize2(ExeBuilder *exeb, Error *error, int offset, int length);

// The same appends written in place, for the compiler and the assembler,
// are in exebuilder_append.h, which is not installed: they reach into the
// bucket list's records.

#pragma GCC visibility pop
}  // namespace velk
