#pragma once
#include <cstdint>
#include <cstdio>
#include "velk/common/instr.h"
#include "velk/utils/source.h"

namespace velk {
#pragma GCC visibility push(default)

// A finished bytecode program: code area and data area in one reference-counted
// heap block, optionally holding a reference to the Source it was made from.

// One instruction of a program.
struct Instruction {
    int opcode;                  // the Opcode
    int offset;                  // where the producing text begins
    int length;                  // its length in bytes
    uint64_t operands[MAX_OPS];  // by the row's optypes; unused slots are zero
};

// A program: its instructions and the strings they name.
struct Executable {
    int refs;           // references held; the block goes with the last
    int headl;          // data area size in bytes
    int bodyl;          // number of instructions
    char *head;         // data area: NUL-terminated strings back to back
    Instruction *body;  // code area
    Source *src;        // attached source (one reference), or null
};

// Adds one reference and returns exe.
Executable *Executable_Copy(Executable *exe);
// Drops one reference; at zero releases the source reference and the block.
void Executable_Free(Executable *exe);
// Attaches a new reference to source; false (exe unchanged) if none could be had.
bool Executable_SetSource(Executable *exe, Source *source);
Source *Executable_GetSource(Executable *exe);
// Offset / length of instruction index, or -1 when out of range or no source is attached.
int Executable_GetInstrOffset(Executable *exe, int index);
int Executable_GetInstrLength(Executable *exe, int index);
// Decodes instruction index; false past the end. opcode, opv and opc are optional.
bool Executable_Fetch(Executable *exe, int index, int *opcode, Operand *opv, int *opc);
// Writes a listing of the whole program to standard error.
void Executable_Dump(Executable *exe);
// The same listing written to stream.
void Executable_Dump2(Executable *exe, FILE *stream);

#pragma GCC visibility pop
}  // namespace velk
