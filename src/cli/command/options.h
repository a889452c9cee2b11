#pragma once
#include <string>
#include <vector>

#include "cli/term/status.h"
#include "cli/term/style.h"
#include "velk/utils/error.h"

namespace velk::cli {

// The command line of velk: the subcommands, their options, the help texts
// and the colour decision. One table of commands and options
// (option_table.cpp) is the source of the parser (options.cpp) and of every
// help text (help.cpp); every command, velk reduce too, reads its options
// from it, so the options of every command (--help, --version, --color)
// work alike everywhere.

enum class Command {
    NONE,      // no subcommand given (only --help or --version make sense then)
    COMPILE,   // velk compile FILE
    ASSEMBLE,  // velk assemble FILE
    CHECK,     // velk check SUITE...
    NEW,       // velk new FILE
    REVIEW,    // velk review SUITE...
    REDUCE,    // velk reduce FILE
};

enum class ColorMode {
    AUTO,    // colour on a stream that is a terminal, unless NO_COLOR is set
    ALWAYS,  // colour everywhere
    NEVER,   // no colour anywhere
};

// How much of the input's failure a candidate of velk reduce must share to
// be kept (--keep).
enum class KeepMode {
    SAME,     // the stage, heading and message; for a failed case the kind of
              // first difference with its values (velk-test's line without indexes)
    HEADING,  // the stage and heading; for a failed case the kind of first
              // difference without its values
    ANY,      // any failure at all: an aborted or failed case, a failed compile
};

// Threads that --jobs may ask for. Every job holds one test case's texts and
// executables at a time; past this many the machine, not the tool, is the
// limit, and a larger number is far more likely a typing error.
constexpr int MAX_JOBS = 1024;

// The largest --max-failures. A run of more cases than this has no use for
// a limit, and the number still fits every counter of the run.
constexpr int MAX_FAILURES_LIMIT = 1000000;

// Everything the command line asked for.
struct CliOptions {
    Command command = Command::NONE;
    bool help = false;
    bool version = false;
    ColorMode color = ColorMode::AUTO;
    bool lines = false;                 // compile, assemble: prefix LINE:COL
    std::vector<std::string> filters;   // check: globs on the file name, any may match
    int jobs = 0;                       // check, review: threads; 0 means one per core;
                                        // reduce: candidates at a time; 0 means one
    std::string junit_path;             // check: where the JUnit report goes, or empty
    bool quiet = false;                 // check: only failures and the summary
    bool bless = false;                 // check: rewrite the #bytecode of failed cases
    bool recursive = false;             // check: run the cases of subfolders too
    bool allow_empty = false;           // check: a run of no case is no error
    bool all_files = false;             // check: hidden entries and backups are cases too
    int max_failures = 0;               // check: stop after this many failures; 0: never
    bool time = false;                  // check: print the run's time and the slowest cases
    bool last_failed = false;           // check: only the cases that failed when last run
    bool failed_first = false;          // check: those cases first
    bool dry_run = false;               // check --bless: only print what would change
    bool diff_unified = false;          // check: failures as unified diffs
    bool expect_error = false;          // new: a case expecting the source's diagnostic
    std::string output;                 // new: the file to write the case to, reduce: the
                                        // result; empty: stdout
    bool in_place = false;              // reduce: the result replaces FILE
    KeepMode keep = KeepMode::SAME;     // reduce: what a smaller input keeps of the failure
    std::string test;                   // reduce: a shell command; empty: judge in the process
    std::vector<std::string> operands;  // FILE or SUITE arguments
    // reduce: when to show the progress line (auto: on a terminal)
    ColorMode progress = ColorMode::AUTO;
};

// Parses argv[1..argc-1]. False after reporting a usage error into error;
// the caller prints it with Cli_PrintUsageError and exits with status 2.
bool Cli_ParseArgs(int argc, char **argv, CliOptions *options, Error *error);

// Decides the colour of both streams from the mode, NO_COLOR (set and not
// empty) and whether each stream is a terminal.
Style Cli_DecideStyle(ColorMode mode, const char *no_color, bool out_is_tty, bool err_is_tty);

// Writes "velk: MESSAGE" and the pointer to the help of command (the
// overview's for Command::NONE) on standard error.
void Cli_PrintUsageError(const Style &style, const Error *error, Command command);

// The help text of a command (Command::NONE: the overview of all commands).
std::string Cli_HelpText(Command command);

// The text --version prints.
std::string Cli_VersionText();

}  // namespace velk::cli
