#pragma once
#include "cli/command/options.h"

// velk review: runs the suites as velk check does, then steps through the
// failed cases full screen, accepting (blessing) or skipping each one.

namespace velk::cli {

// Runs velk review; returns the exit status.
int Cmd_Review(const CliOptions &options, const Style &style);

}  // namespace velk::cli
