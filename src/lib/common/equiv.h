#pragma once
#include <cstdio>
#include "velk/common/executable.h"

namespace velk {
#pragma GCC visibility push(default)

// Whether two executables are the same program, instruction by instruction.
// On a difference writes one line, starting with prefix, to log (if not null).
bool Executable_Equiv(Executable *exe1, Executable *exe2, FILE *log, const char *prefix);

#pragma GCC visibility pop
}  // namespace velk
