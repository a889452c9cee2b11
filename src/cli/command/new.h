#pragma once
#include "cli/command/options.h"

namespace velk::cli {

// velk new: a whole test case from a plain Velk source file.

// Prints the test case made of the Velk source file options.operands[0];
// returns the exit status.
int Cmd_New(const CliOptions &options, const Style &style);

}  // namespace velk::cli
