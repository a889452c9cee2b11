#pragma once
#include "cli/options.h"
#include "utils/source.h"

// velk compile and velk assemble: one file in, its listing out.

// Prints the bytecode listing of the Velk source file options.operands[0];
// returns the exit status.
int Cmd_Compile(const CliOptions &options, const Style &style);

// Prints the canonical listing of the bytecode text options.operands[0];
// returns the exit status.
int Cmd_Assemble(const CliOptions &options, const Style &style);

// Loads the file at path, or standard input for "-" (named "<stdin>"): a
// regular file, or a pipe read to its end, up to the size limit of a
// Source. Null after reporting into error (a folder, a device).
Source *Translate_Load(const char *path, Error *error);
