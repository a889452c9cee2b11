#pragma once
#include <string>

#include "cli/reduce/judge.h"
#include "velk/utils/error.h"

// The command line of velk reduce, parsed here rather than by velk's own
// table, since no other command shares its options.

namespace velk::cli {

enum class ReduceWhen {
    AUTO,  // on a terminal
    ALWAYS,
    NEVER,
};

struct ReduceOptions {
    bool help = false;
    std::string input;      // FILE; "-" reads standard input
    std::string output;     // -o: where the result goes; empty: standard output
    bool in_place = false;  // the result replaces FILE
    KeepMode keep = KeepMode::SAME;
    std::string test;  // --test: a shell command; empty: judge in the process
    int jobs = 1;
    ReduceWhen progress = ReduceWhen::AUTO;
    ReduceWhen color = ReduceWhen::AUTO;
};

// Parses the arguments after "reduce" (argv[0] is "reduce"). False after
// reporting a usage error into error.
bool Reduce_ParseArgs(int argc, char **argv, ReduceOptions *options, Error *error);

// The text of velk reduce --help.
std::string Reduce_HelpText();

// The line velk --help lists the command with.
std::string Reduce_OverviewLine();

}  // namespace velk::cli
