#pragma once
#include "common/executable.h"
#include "utils/error.h"
#include "utils/source.h"

// Assembles the bytecode text of source into a new Executable (with source
// attached), or returns null after reporting into error.
Executable *assemble(Source *source, Error *error);
