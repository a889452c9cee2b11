#pragma once
#include <cstddef>
#include <cstdio>

#include "velk/common/executable.h"
#include "velk/common/float_text.h"
#include "velk/utils/error.h"

namespace velk {
#pragma GCC visibility push(default)

// Renders an executable as bytecode text that the assembler reads back into
// an equivalent executable: one statement per line, each ended by ";", jump
// and PUSHFUN targets written as labels "L<n>:" on the instructions they name.
// A target outside the program names no instruction and is written as its
// index. Some operands have no text: a string holding a double quote (the
// text has no escapes), a negative integer or a negative, infinite or NaN
// float (no sign), a float that no decimal text reproduces under the
// assembler's digit arithmetic. Those are reported, not written.

// Label numbers of the targets of exe: labels[i] is the label standing on
// instruction i, or -1. Labels are numbered in instruction order. Returns a
// Heap_Malloc block of bodyl ints (the caller frees it with Heap_Free), or
// null after reporting "No memory".
int *Disasm_Labels(Executable *exe, Error *error);

// Writes instruction index as one statement without its label and without the
// closing ";" (e.g. `JUMP L3`, `PUSHSTR "x"`). False after a report.
bool Disasm_Instruction(Executable *exe, int index, const int *labels, FILE *out, Error *error);

// Writes the whole program. On false, out may hold a partial listing: callers
// that must not show one write to a memory stream first.
bool Executable_Disassemble(Executable *exe, FILE *out, Error *error);

#pragma GCC visibility pop
}  // namespace velk
