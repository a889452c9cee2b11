#pragma once
#include "cli/command/options.h"

using namespace velk;

// velk check: runs test cases through velk-test's pipeline on several
// threads, reports them in file-name order, and gives CI a verdict.

namespace velk::cli {

// Runs velk check; returns the exit status.
int Cmd_Check(const CliOptions &options, const Style &style);

}  // namespace velk::cli
