#include "cli/command/options.h"

#include "cli/reduce/reduce_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace velk::cli {

namespace {

// Bit of each command in an option's `commands` mask.
constexpr unsigned bit(Command command)
{
    return 1u << static_cast<unsigned>(command);
}
constexpr unsigned ALL_COMMANDS = bit(Command::NONE) | bit(Command::COMPILE) |
                                  bit(Command::ASSEMBLE) | bit(Command::CHECK) | bit(Command::NEW) |
                                  bit(Command::REVIEW);
// The commands that run suites, and so select their cases alike.
constexpr unsigned SUITE_COMMANDS = bit(Command::CHECK) | bit(Command::REVIEW);

// ---------------------------------------------------------------------------
// The tables
// ---------------------------------------------------------------------------

struct CommandInfo {
    Command command;
    const char *name;
    const char *operands;  // as the usage line shows them
    const char *summary;   // one line, for the overview
    const char *description;
};

constexpr CommandInfo command_table[] = {
    {Command::COMPILE, "compile", "FILE", "print the bytecode of a Velk source file",
     "Compiles the Velk source FILE ('-' reads standard input; plain source, not a\n"
     "test case) and prints the text to put under a #bytecode directive: one\n"
     "instruction per line, jump and PUSHFUN targets written as labels.\n"
     "Assembling that text gives the same program.\n"
     "An operand the text cannot express (a string holding a double quote, a\n"
     "float that no decimal text reproduces) is reported with its source line.\n"},
    {Command::ASSEMBLE, "assemble", "FILE",
     "assemble a bytecode text and print it in canonical form",
     "Assembles the bytecode text FILE ('-' reads standard input) and prints the\n"
     "program in the same listing form as 'velk compile'.\n"},
    {Command::CHECK, "check", "SUITE...", "run test cases and report every failure",
     "Runs every test case of each SUITE (a folder of test-case files, or one\n"
     "file) through the same pipeline as velk-test, in file-name order. For a\n"
     "failed case it prints both programs aligned instruction by instruction:\n"
     "every differing hunk, '+' for what only the compiled program has, '-' for\n"
     "what only #bytecode has, '>' for instructions that differ, targets as\n"
     "labels, and the source line of each hunk. Floats are shown as the text to\n"
     "write in #bytecode; escapes in strings are only for reading (#bytecode\n"
     "strings have none). Subfolders, entries that are not regular files,\n"
     "hidden entries and backups are skipped (-r runs the cases of subfolders\n"
     "too, --all-files the hidden entries and backups), and a note under the\n"
     "summary counts them; a SUITE or FILE named on the command line always\n"
     "runs. A case whose #source section carries expected-diagnostic annotations\n"
     "('#~ TEXT' on the line, '#~^ TEXT' for the line above, '#~v TEXT' for the\n"
     "line below) passes when its compile fails there with a message that\n"
     "contains TEXT; its #bytecode section stays empty. In #bytecode the same\n"
     "annotations expect the assembler's diagnostic. A comment '# XFAIL:\n"
     "REASON' in #source marks a case as expected to fail: XFAIL while it\n"
     "fails (a success), XPASS once it passes (a failure); --bless leaves it.\n"
     "A run in which no case ran is an error unless --allow-empty is given.\n"},
    {Command::NEW, "new", "FILE", "print a whole test case for a Velk source file",
     "Prints a test case made of the Velk source FILE ('-' reads standard input):\n"
     "a #source section with the file's text and a #bytecode section with its\n"
     "listing, so that 'velk new -o cases/prog.velk prog.vs' makes a passing case.\n"
     "A source that does not compile, whose listing the bytecode text cannot\n"
     "express, or that a test case cannot hold (a directive inside it) is\n"
     "reported instead.\n"},
    {Command::REVIEW, "review", "SUITE...", "step through the failed cases and accept or skip each",
     "Runs the test cases of each SUITE as 'velk check' does, then shows the\n"
     "failed ones one at a time, full screen, in the same order: the aligned\n"
     "view (d: the unified diff and what accepting would write), the case's\n"
     "place among them and the keys. 'a' accepts a case: its file is rewritten\n"
     "at once, as 'velk check --bless' would rewrite it; 's' skips it. '?'\n"
     "lists every key. A summary follows the last case or 'q'. Standard input\n"
     "and output must be a terminal; elsewhere, use 'velk check --bless'.\n"},
};

enum class OptionId {
    HELP,
    VERSION,
    COLOR,
    LINES,
    FILTER,
    JOBS,
    FORMAT,
    QUIET,
    BLESS,
    DRY_RUN,
    DIFF,
    RECURSIVE,
    ALLOW_EMPTY,
    ALL_FILES,
    FAIL_FAST,
    MAX_FAILURES,
    TIME,
    LAST_FAILED,
    FAILED_FIRST,
    EXPECT_ERROR,
    OUTPUT,
};

enum class Value {
    NONE,      // a flag
    REQUIRED,  // --name=VALUE or --name VALUE
    OPTIONAL,  // --name or --name=VALUE
};

struct OptionInfo {
    OptionId id;
    char short_name;  // 0: none
    const char *long_name;
    Value value;
    const char *value_name;
    unsigned commands;  // where the option applies
    const char *help;
};

constexpr OptionInfo option_table[] = {
    {OptionId::LINES, 0, "lines", Value::NONE, "", bit(Command::COMPILE) | bit(Command::ASSEMBLE),
     "prefix each instruction with the LINE:COLUMN it\n"
     "came from (for reading, not for assembling)"},
    {OptionId::FILTER, 0, "filter", Value::REQUIRED, "GLOB", SUITE_COMMANDS,
     "run only the cases whose file name matches GLOB\n"
     "(may be repeated: any of them may match); each\n"
     "GLOB that matches no case is named, and no\n"
     "matching case at all is an error"},
    {OptionId::RECURSIVE, 'r', "recursive", Value::NONE, "", SUITE_COMMANDS,
     "run the cases of subfolders too, named by their\n"
     "path under the SUITE folder"},
    {OptionId::ALL_FILES, 0, "all-files", Value::NONE, "", bit(Command::CHECK),
     "run hidden entries (.name) and backups (name~)\n"
     "of the folders too, and let -r enter hidden\n"
     "folders, as velk-test does"},
    {OptionId::ALLOW_EMPTY, 0, "allow-empty", Value::NONE, "", bit(Command::CHECK),
     "let a run in which no case ran succeed (also\n"
     "when --filter selects nothing)"},
    {OptionId::FAIL_FAST, 0, "fail-fast", Value::NONE, "", bit(Command::CHECK),
     "stop at the first failed or aborted case"},
    {OptionId::MAX_FAILURES, 0, "max-failures", Value::REQUIRED, "N", bit(Command::CHECK),
     "stop after N failed or aborted cases"},
    {OptionId::TIME, 0, "time", Value::NONE, "", bit(Command::CHECK),
     "print the run's time and its ten slowest cases"},
    {OptionId::LAST_FAILED, 0, "last-failed", Value::NONE, "", SUITE_COMMANDS,
     "run only the cases that failed or aborted when\n"
     "these suites last ran (every case if none did);\n"
     "the record is kept in $XDG_CACHE_HOME/velk or\n"
     "~/.cache/velk"},
    {OptionId::FAILED_FIRST, 0, "failed-first", Value::NONE, "", bit(Command::CHECK),
     "run those cases first, then the others"},
    {OptionId::JOBS, 'j', "jobs", Value::REQUIRED, "N", SUITE_COMMANDS,
     "run N cases at a time (default: one per core);\n"
     "the output is the same for every N"},
    {OptionId::FORMAT, 0, "format", Value::REQUIRED, "junit=PATH", bit(Command::CHECK),
     "also write a JUnit XML report to PATH (whether\n"
     "it can be written is checked before the run)"},
    {OptionId::QUIET, 'q', "quiet", Value::NONE, "", bit(Command::CHECK),
     "print only failed and aborted cases and the summary"},
    {OptionId::BLESS, 0, "bless", Value::NONE, "", bit(Command::CHECK),
     "rewrite what differs in the #bytecode section of\n"
     "every failed case from its #source section, in the\n"
     "author's labels, layout and line endings; read-only\n"
     "files are left alone; an annotated case gets its\n"
     "annotation moved to the diagnostic it now gives"},
    {OptionId::DRY_RUN, 0, "dry-run", Value::NONE, "", bit(Command::CHECK),
     "with --bless: print the unified diff that each\n"
     "rewrite would make and change no file"},
    {OptionId::DIFF, 0, "diff", Value::REQUIRED, "unified", bit(Command::CHECK),
     "show each failure as a unified diff of the two\n"
     "listings (for tools) instead of the aligned view"},
    {OptionId::EXPECT_ERROR, 0, "expect-error", Value::NONE, "", bit(Command::NEW),
     "for a source that does not compile: make the case\n"
     "that expects its diagnostic (the annotation on its\n"
     "line, an empty #bytecode section)"},
    {OptionId::OUTPUT, 'o', "output", Value::REQUIRED, "FILE", bit(Command::NEW),
     "write the case to FILE (beside it, then renamed\n"
     "over it) instead of standard output; nothing is\n"
     "written when no case can be made"},
    {OptionId::COLOR, 0, "color", Value::OPTIONAL, "WHEN", ALL_COMMANDS,
     "colour the output: auto (the default: on a\n"
     "terminal, unless NO_COLOR is set), always or never"},
    {OptionId::HELP, 'h', "help", Value::NONE, "", ALL_COMMANDS, "show this help and exit"},
    {OptionId::VERSION, 0, "version", Value::NONE, "", ALL_COMMANDS, "show the version and exit"},
};

constexpr const char *EXIT_STATUS_HELP =
    "Exit status: 0 when all went well (check: every case passed), 1 when a case\n"
    "failed or aborted or a file did not compile or assemble, 2 on a usage error\n"
    "(check: also when --filter matched no case), when a suite or report could\n"
    "not be read or written, or when standard output could not be written.\n"
    "check exits 1 too when no case ran, unless --allow-empty is given, and\n"
    "when a failure limit stopped it before its last case. Out of memory\n"
    "outside a case is status 2.\n"
    "review exits 0 only when no failed or aborted case is left, and 2 when\n"
    "standard input or output is not a terminal.\n";

const CommandInfo *find_command(std::string_view name)
{
    for (const CommandInfo &info : command_table)
        if (name == info.name) return &info;
    return nullptr;
}

const CommandInfo *command_info(Command command)
{
    for (const CommandInfo &info : command_table)
        if (info.command == command) return &info;
    return nullptr;
}

const OptionInfo *find_long(std::string_view name)
{
    for (const OptionInfo &info : option_table)
        if (name == info.long_name) return &info;
    return nullptr;
}

const OptionInfo *find_short(char name)
{
    for (const OptionInfo &info : option_table)
        if (info.short_name != 0 && info.short_name == name) return &info;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Parsing
// ---------------------------------------------------------------------------

// An option as it was written, kept until the command is known.
struct SeenOption {
    const OptionInfo *info;
    std::string spelling;  // "--jobs" or "-j", for messages
};

// A whole number from 1 to max, in decimal digits only.
bool parse_count(const std::string &text, int max, int *count)
{
    if (text.empty() || text.size() > std::to_string(max).size()) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > max) return false;
    *count = value;
    return true;
}

bool report_bad_count(const std::string &value, const std::string &spelling, int max, Error *error)
{
    Error_Report(error, false, "invalid value '%s' for %s: expected a whole number from 1 to %d",
                 value.c_str(), spelling.c_str(), max);
    return false;
}

// The fewest failures that stop the run, of the one asked and a new one.
void limit_failures(int limit, CliOptions *options)
{
    if (options->max_failures == 0 || limit < options->max_failures) options->max_failures = limit;
}

// Stores the option's value in options; false after a report.
bool apply_option(const OptionInfo &info, const std::string &spelling, const std::string *value,
                  CliOptions *options, Error *error)
{
    switch (info.id) {
        case OptionId::HELP:
            options->help = true;
            return true;
        case OptionId::VERSION:
            options->version = true;
            return true;
        case OptionId::LINES:
            options->lines = true;
            return true;
        case OptionId::QUIET:
            options->quiet = true;
            return true;
        case OptionId::BLESS:
            options->bless = true;
            return true;
        case OptionId::RECURSIVE:
            options->recursive = true;
            return true;
        case OptionId::ALLOW_EMPTY:
            options->allow_empty = true;
            return true;
        case OptionId::ALL_FILES:
            options->all_files = true;
            return true;
        case OptionId::TIME:
            options->time = true;
            return true;
        case OptionId::LAST_FAILED:
            options->last_failed = true;
            return true;
        case OptionId::FAILED_FIRST:
            options->failed_first = true;
            return true;
        case OptionId::EXPECT_ERROR:
            options->expect_error = true;
            return true;
        case OptionId::OUTPUT:
            options->output = *value;
            return true;
        case OptionId::FAIL_FAST:
            limit_failures(1, options);
            return true;
        case OptionId::MAX_FAILURES: {
            int limit = 0;
            if (!parse_count(*value, MAX_FAILURES_LIMIT, &limit))
                return report_bad_count(*value, spelling, MAX_FAILURES_LIMIT, error);
            limit_failures(limit, options);
            return true;
        }
        case OptionId::DRY_RUN:
            options->dry_run = true;
            return true;
        case OptionId::DIFF:
            if (*value != "unified") {
                Error_Report(error, false, "invalid value '%s' for %s: expected unified",
                             value->c_str(), spelling.c_str());
                return false;
            }
            options->diff_unified = true;
            return true;
        case OptionId::FILTER:
            options->filters.push_back(*value);
            return true;
        case OptionId::COLOR:
            if (value == nullptr || *value == "always")
                options->color = ColorMode::ALWAYS;
            else if (*value == "auto")
                options->color = ColorMode::AUTO;
            else if (*value == "never")
                options->color = ColorMode::NEVER;
            else {
                Error_Report(error, false,
                             "invalid value '%s' for %s: expected auto, always or never",
                             value->c_str(), spelling.c_str());
                return false;
            }
            return true;
        case OptionId::JOBS:
            if (!parse_count(*value, MAX_JOBS, &options->jobs))
                return report_bad_count(*value, spelling, MAX_JOBS, error);
            return true;
        case OptionId::FORMAT:
            if (value->rfind("junit=", 0) != 0 || value->size() == strlen("junit=")) {
                Error_Report(error, false, "invalid value '%s' for %s: expected junit=PATH",
                             value->c_str(), spelling.c_str());
                return false;
            }
            options->junit_path = value->substr(strlen("junit="));
            return true;
    }
    return false;
}

// Reads the option at argv[*i], its value included; advances *i past what it used.
bool parse_long_option(int argc, char **argv, int *i, std::vector<SeenOption> *seen,
                       CliOptions *options, Error *error)
{
    std::string_view arg = argv[*i] + 2;
    size_t eq = arg.find('=');
    std::string name(arg.substr(0, eq));
    std::string spelling = "--" + name;
    const OptionInfo *info = find_long(name);
    if (info == nullptr) {
        Error_Report(error, false, "unrecognized option '%s'", spelling.c_str());
        return false;
    }
    std::string value;
    bool has_value = eq != std::string_view::npos;
    if (has_value) value = std::string(arg.substr(eq + 1));
    if (has_value && info->value == Value::NONE) {
        Error_Report(error, false, "option '%s' doesn't allow an argument", spelling.c_str());
        return false;
    }
    if (!has_value && info->value == Value::REQUIRED) {
        if (*i + 1 >= argc) {
            Error_Report(error, false, "option '%s' requires an argument", spelling.c_str());
            return false;
        }
        value = argv[++*i];
        has_value = true;
    }
    seen->push_back({info, spelling});
    return apply_option(*info, spelling, has_value ? &value : nullptr, options, error);
}

// Reads a cluster of short options such as -qj8 at argv[*i].
bool parse_short_options(int argc, char **argv, int *i, std::vector<SeenOption> *seen,
                         CliOptions *options, Error *error)
{
    const char *arg = argv[*i];
    for (int k = 1; arg[k] != 0; k++) {
        std::string spelling = std::string("-") + arg[k];
        const OptionInfo *info = find_short(arg[k]);
        if (info == nullptr) {
            Error_Report(error, false, "invalid option '%s'", spelling.c_str());
            return false;
        }
        seen->push_back({info, spelling});
        if (info->value != Value::REQUIRED) {
            if (!apply_option(*info, spelling, nullptr, options, error)) return false;
            continue;
        }
        std::string value;
        if (arg[k + 1] != 0) {
            value = arg + k + 1;
        } else if (*i + 1 < argc) {
            value = argv[++*i];
        } else {
            Error_Report(error, false, "option '%s' requires an argument", spelling.c_str());
            return false;
        }
        return apply_option(*info, spelling, &value, options, error);
    }
    return true;
}

// Checks what only the whole command line tells: the command, the options
// that apply to it, and its operands.
bool check_command_line(const std::vector<SeenOption> &seen, CliOptions *options, Error *error)
{
    const CommandInfo *info = command_info(options->command);
    for (const SeenOption &option : seen) {
        if ((option.info->commands & bit(options->command)) == 0) {
            if (info == nullptr)
                Error_Report(error, false, "option '%s' needs a command before it",
                             option.spelling.c_str());
            else
                Error_Report(error, false, "option '%s' does not apply to 'velk %s'",
                             option.spelling.c_str(), info->name);
            return false;
        }
    }
    if (options->help || options->version) return true;
    if (options->dry_run && !options->bless) {
        Error_Report(error, false, "option '--dry-run' needs --bless");
        return false;
    }
    if (info == nullptr) {
        Error_Report(error, false, "no command given");
        return false;
    }
    size_t count = options->operands.size();
    bool suites = (bit(options->command) & SUITE_COMMANDS) != 0;
    if (suites && count == 0) {
        Error_Report(error, false, "'velk %s' needs at least one SUITE", info->name);
        return false;
    }
    if (!suites && count != 1) {
        Error_Report(error, false, "'velk %s' takes exactly one FILE (%zu given)", info->name,
                     count);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Help texts
// ---------------------------------------------------------------------------

// "  -j, --jobs=N" and its help, the help's later lines aligned under its first.
void append_option_help(const OptionInfo &info, std::string *out)
{
    constexpr size_t HELP_COLUMN = 26;
    std::string left =
        info.short_name != 0 ? std::string("  -") + info.short_name + ", " : std::string("      ");
    left += "--";
    left += info.long_name;
    if (info.value == Value::REQUIRED) left += std::string("=") + info.value_name;
    if (info.value == Value::OPTIONAL) left += std::string("[=") + info.value_name + "]";
    left.resize(left.size() < HELP_COLUMN ? HELP_COLUMN : left.size() + 1, ' ');
    *out += left;
    for (const char *p = info.help; *p != 0; p++) {
        *out += *p;
        if (*p == '\n') *out += std::string(HELP_COLUMN, ' ');
    }
    *out += '\n';
}

}  // namespace

bool Cli_ParseArgs(int argc, char **argv, CliOptions *options, Error *error)
{
    std::vector<SeenOption> seen;
    bool only_operands = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        bool is_option = !only_operands && arg[0] == '-' && arg[1] != 0;
        if (is_option && strcmp(arg, "--") == 0) {
            only_operands = true;
        } else if (is_option && arg[1] == '-') {
            if (!parse_long_option(argc, argv, &i, &seen, options, error)) return false;
        } else if (is_option) {
            if (!parse_short_options(argc, argv, &i, &seen, options, error)) return false;
        } else if (options->command == Command::NONE) {
            const CommandInfo *command = find_command(arg);
            if (command == nullptr) {
                Error_Report(error, false, "unknown command '%s'", arg);
                return false;
            }
            options->command = command->command;
        } else {
            options->operands.push_back(arg);
        }
    }
    return check_command_line(seen, options, error);
}

Style Cli_DecideStyle(ColorMode mode, const char *no_color, bool out_is_tty, bool err_is_tty)
{
    switch (mode) {
        case ColorMode::ALWAYS:
            return Style{true, true};
        case ColorMode::NEVER:
            return Style{false, false};
        case ColorMode::AUTO:
            break;
    }
    if (no_color != nullptr && no_color[0] != 0) return Style{false, false};
    return Style{out_is_tty, err_is_tty};
}

void Cli_PrintUsageError(const Style &style, const Error *error, Command command)
{
    const CommandInfo *info = command_info(command);
    std::string help =
        info == nullptr ? "velk --help" : std::string("velk ") + info->name + " --help";
    fprintf(stderr, "%s %s\nTry '%s' for more information.\n",
            Paint(style.err, Colour::RED, "velk:").c_str(), error->message, help.c_str());
}

std::string Cli_HelpText(Command command)
{
    std::string out;
    const CommandInfo *info = command_info(command);
    if (info == nullptr) {
        out +=
            "Usage: velk COMMAND [OPTIONS] ARGUMENTS\n\n"
            "Writes, checks and updates Velk compiler test cases.\n\nCommands:\n";
        for (const CommandInfo &c : command_table) {
            std::string left = std::string("  ") + c.name + " " + c.operands;
            left.resize(22, ' ');
            out += left + c.summary + "\n";
        }
        out += velk::cli::Reduce_OverviewLine();
        out += "\nOptions:\n";
    } else {
        out += std::string("Usage: velk ") + info->name + " [OPTIONS] " + info->operands + "\n\n";
        out += info->description;
        out += "\nOptions:\n";
    }
    for (const OptionInfo &option : option_table)
        if ((option.commands & bit(command)) != 0) append_option_help(option, &out);
    if (info == nullptr) out += "\nRun 'velk COMMAND --help' for the options of a command.\n";
    out += "\n";
    out += EXIT_STATUS_HELP;
    return out;
}

std::string Cli_VersionText()
{
    return std::string("velk ") + VELK_VERSION + "\n";
}

}  // namespace velk::cli
