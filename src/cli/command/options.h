#pragma once
#include <string>
#include <vector>

#include "cli/term/status.h"
#include "cli/term/style.h"
#include "velk/utils/error.h"

namespace velk::cli {

// The command line of velk: the subcommands, their options, the help texts
// and the colour decision. One table of options (options.cpp) is the source
// of the parser and of every help text.

enum class Command {
    NONE,      // no subcommand given (only --help or --version make sense then)
    COMPILE,   // velk compile FILE
    ASSEMBLE,  // velk assemble FILE
    CHECK,     // velk check SUITE...
    NEW,       // velk new FILE
    REVIEW,    // velk review SUITE...
};

enum class ColorMode {
    AUTO,    // colour on a stream that is a terminal, unless NO_COLOR is set
    ALWAYS,  // colour everywhere
    NEVER,   // no colour anywhere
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
    int jobs = 0;                       // check: threads; 0 means one per core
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
    std::string output;                 // new: the file to write the case to; empty: stdout
    std::vector<std::string> operands;  // FILE or SUITE arguments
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
