#pragma once
#include "velk/common/executable.h"
#include "velk/utils/error.h"
#include "velk/utils/source.h"

namespace velk {
#pragma GCC visibility push(default)

// Assembles the bytecode text of source into a new Executable (with source
// attached), or returns null after reporting into error.
Executable *assemble(Source *source, Error *error);

#pragma GCC visibility pop
}  // namespace velk
