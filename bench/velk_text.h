#pragma once
// Small helpers of the bench tools: compile a Velk text, assemble a bytecode
// text, read and write whole files. Failures are returned as message texts.
#include <string>
#include "velk/common/executable.h"

using namespace velk;

// The executable of the Velk text, or null with *why set.
Executable *Bench_Compile(const std::string &text, std::string *why);
// The executable of the bytecode text, or null with *why set.
Executable *Bench_Assemble(const std::string &text, std::string *why);
bool Bench_ReadFile(const char *path, std::string *out);
bool Bench_WriteFile(const std::string &path, const std::string &text);
