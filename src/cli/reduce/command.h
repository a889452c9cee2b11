#pragma once
#include "cli/term/style.h"

// velk reduce: the command as a whole.

namespace velk::cli {

// Runs velk reduce with the arguments after "velk" (argv[0] is "reduce");
// *style gets the colour decision for the end of the run. Returns the exit
// status.
int Reduce_Main(int argc, char **argv, Style *style);

}  // namespace velk::cli
