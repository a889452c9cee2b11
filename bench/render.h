#pragma once
// Renders an executable as bytecode text that the assembler turns back into
// the same program, with the library's disassembler: one statement per line,
// jump targets as labels.
#include <string>
#include "velk/common/executable.h"

using namespace velk;

// Appends the text of exe to out. False when an operand has no exact text:
// a string holding a double quote (the text format cannot hold one) or a
// float that no decimal text reassembles to.
bool Render_Bytecode(Executable *exe, std::string *out);
