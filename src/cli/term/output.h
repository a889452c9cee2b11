#pragma once
#include <string_view>

#include "cli/term/style.h"

namespace velk::cli {

// Standard output of every command. A listing or a report that does not
// reach its reader (a full disk, a closed pipe) must not end in a success,
// so every write goes through here: stdio keeps only a flag once a write
// fails, and later calls may change errno, so the first failure's cause is
// kept here until the end.

// Writes text to standard output; with flush, passes it on at once.
void Output_Write(std::string_view text, bool flush = false);

// Passes on what standard output holds.
void Output_Flush();

// status, or STATUS_USAGE after saying on standard error why standard
// output failed, once everything written is passed on. Called once, last.
int Output_Finish(int status, const Style &style);

}  // namespace velk::cli
