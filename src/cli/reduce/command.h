#pragma once
#include "cli/command/options.h"
#include "cli/term/style.h"

// velk reduce: the command as a whole.

namespace velk::cli {

// Runs velk reduce on the FILE of options.operands[0]. Returns the exit
// status.
int Reduce_Main(const CliOptions &options, const Style &style);

}  // namespace velk::cli
