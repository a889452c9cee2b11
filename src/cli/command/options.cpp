/*
 * Turns argv into a CliOptions, or stops at the first mistake it meets with a message in the
 * caller's Error. Cli_ParseArgs walks the arguments once: the two scanners check that an option
 * exists and has a value where it needs one, and queue it; read_options empties the queue through
 * apply_option, which checks the value and stores it; check_command_line judges the result last.
 * On failure the options hold whatever was stored up to then. The last two functions choose colour
 * per stream and print the usage error.
 */
#include "cli/command/options.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli/command/option_table.h"

// Reading the command line: options are scanned as they are written, then
// each is given to the row of the command it goes with. An option written
// before the command waits for it, so the command, not the place, decides
// which row reads it (velk -j2 check, velk --color=never reduce).

namespace velk::cli {

namespace {

// An option as it was written.
struct WrittenOption {
    std::string name;      // the long name, or empty for a short one
    char short_name;       // 0 for a long one
    std::string spelling;  // "--jobs" or "-j", for messages
    // Tells '--color=' (a value that is empty) from '--color' (no value); read_options passes null
    // only for the second.
    bool has_value;
    std::string value;
};

// An option read by its row, kept for the checks of the whole line.
struct SeenOption {
    const OptionInfo *info;
    std::string spelling;
};

// A whole number from 1 to max, in decimal digits only.
bool parse_count(const std::string &text, int max, int *count)
{
    // Limiting the length to the digits of max keeps the sum below from overflowing: for max 1024
    // at most four digits pass, so value stays at or below 9999. It also limits leading zeros:
    // '0008' reads as 8, '00008' is refused.
    if (text.empty() || text.size() > std::to_string(max).size()) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    // The length test alone lets 0 and, for max 1024, 1025 to 9999 through. count is written only
    // past this point, so a refused text leaves the caller's number as it was.
    if (value < 1 || value > max) return false;
    *count = value;
    return true;
}

bool report_bad_value(const std::string &value, const std::string &spelling, const char *expected,
                      Error *error)
{
    Error_Report(error, false, "invalid value '%s' for %s: expected %s", value.c_str(),
                 spelling.c_str(), expected);
    return false;
}

bool report_bad_count(const std::string &value, const std::string &spelling, int max, Error *error)
{
    Error_Report(error, false, "invalid value '%s' for %s: expected a whole number from 1 to %d",
                 value.c_str(), spelling.c_str(), max);
    return false;
}

// auto, always or never; the option alone means always.
bool parse_when(const std::string *value, const std::string &spelling, ColorMode *when,
                Error *error)
{
    if (value == nullptr || *value == "always")
        *when = ColorMode::ALWAYS;
    else if (*value == "auto")
        *when = ColorMode::AUTO;
    else if (*value == "never")
        *when = ColorMode::NEVER;
    else
        return report_bad_value(*value, spelling, "auto, always or never", error);
    return true;
}

// The fewest failures that stop the run, of the one asked and a new one.
void limit_failures(int limit, CliOptions *options)
{
    // 0 stands for no limit, so the first limit replaces it and later ones can only lower it:
    // --max-failures=5 with --fail-fast gives 1 in either order.
    if (options->max_failures == 0 || limit < options->max_failures) options->max_failures = limit;
}

// Stores the option's value in options; false after a report.
bool apply_option(const OptionInfo &info, const std::string &spelling, const std::string *value,
                  CliOptions *options, Error *error)
{
    // Options with Value::REQUIRED dereference value without a test, since the scanners queue them
    // only with one. Flags ignore it. A repeated option overwrites its earlier value, except that
    // filters add up and failure limits keep the smallest.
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
        case OptionId::IN_PLACE:
            options->in_place = true;
            return true;
        case OptionId::OUTPUT:
            options->output = *value;
            return true;
        case OptionId::RESULT:
            // An empty output already means standard output, and check_reduce reads it as no
            // --output at all, so an empty name has to be refused here.
            if (value->empty()) return report_bad_value(*value, spelling, "a file name", error);
            options->output = *value;
            return true;
        case OptionId::TEST:
            if (value->empty()) return report_bad_value(*value, spelling, "a command", error);
            options->test = *value;
            return true;
        case OptionId::KEEP:
            if (*value == "same")
                options->keep = KeepMode::SAME;
            else if (*value == "heading")
                options->keep = KeepMode::HEADING;
            else if (*value == "any")
                options->keep = KeepMode::ANY;
            else
                return report_bad_value(*value, spelling, "same, heading or any", error);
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
            if (*value != "unified") return report_bad_value(*value, spelling, "unified", error);
            options->diff_unified = true;
            return true;
        case OptionId::FILTER:
            options->filters.push_back(*value);
            return true;
        case OptionId::COLOR:
            return parse_when(value, spelling, &options->color, error);
        case OptionId::PROGRESS:
            return parse_when(value, spelling, &options->progress, error);
        case OptionId::JOBS:
            if (!parse_count(*value, MAX_JOBS, &options->jobs))
                return report_bad_count(*value, spelling, MAX_JOBS, error);
            return true;
        case OptionId::FORMAT:
            // rfind from position 0 can match only at the start, which makes it a prefix test. The
            // size test refuses 'junit=' with no path after it.
            if (value->rfind("junit=", 0) != 0 || value->size() == strlen("junit="))
                return report_bad_value(*value, spelling, "junit=PATH", error);
            // '-' names no stream here: standard output holds the results.
            if (*value == "junit=-")
                return report_bad_value(*value, spelling,
                                        "junit=PATH; '-' is not standard output here (junit="
                                        "/dev/stdout puts the report after the summary, "
                                        "junit=./- names a file called '-')",
                                        error);
            options->junit_path = value->substr(strlen("junit="));
            return true;
    }
    return false;
}

// Reads the long option at argv[*i], its value included; advances *i past
// what it used.
bool scan_long_option(int argc, char **argv, int *i, std::vector<WrittenOption> *written,
                      Error *error)
{
    std::string_view arg = argv[*i] + 2;
    // The first '=' ends the name and later ones belong to the value: '--format=junit=a.xml'
    // splits into 'format' and 'junit=a.xml'. Without one, eq is npos and the name takes the whole
    // rest.
    size_t eq = arg.find('=');
    WrittenOption option{std::string(arg.substr(0, eq)), 0, "", eq != std::string_view::npos, ""};
    option.spelling = "--" + option.name;
    // Every row of a name reads its value alike (option_table.cpp).
    const OptionInfo *info = Option_Find(option.name, 0, Command::NONE);
    if (info == nullptr) {
        Error_Report(error, false, "unrecognized option '%s'", option.spelling.c_str());
        return false;
    }
    if (option.has_value) option.value = std::string(arg.substr(eq + 1));
    if (option.has_value && info->value == Value::NONE) {
        Error_Report(error, false, "option '%s' doesn't allow an argument",
                     option.spelling.c_str());
        return false;
    }
    // Only a required value may come from the next argument, and it is taken even when it starts
    // with a dash: '--jobs -3' reads '-3', which parse_count then refuses. An optional value needs
    // '=', so in '--color never' the second word is read as a command or operand.
    if (!option.has_value && info->value == Value::REQUIRED) {
        if (*i + 1 >= argc) {
            Error_Report(error, false, "option '%s' requires an argument", option.spelling.c_str());
            return false;
        }
        option.value = argv[++*i];
        option.has_value = true;
    }
    written->push_back(std::move(option));
    return true;
}

// Reads a cluster of short options such as -qj8 at argv[*i].
bool scan_short_options(int argc, char **argv, int *i, std::vector<WrittenOption> *written,
                        Error *error)
{
    const char *arg = argv[*i];
    // Each letter is looked up by itself until one needs a value. In '-qj8', q is queued as a
    // flag, then j takes '8' and ends the cluster.
    for (int k = 1; arg[k] != 0; k++) {
        WrittenOption option{"", arg[k], std::string("-") + arg[k], false, ""};
        const OptionInfo *info = Option_Find({}, arg[k], Command::NONE);
        if (info == nullptr) {
            Error_Report(error, false, "invalid option '%s'", option.spelling.c_str());
            return false;
        }
        if (info->value != Value::REQUIRED) {
            written->push_back(std::move(option));
            continue;
        }
        // Whatever follows the letter is the value, even if it looks like more options or starts
        // with '=': '-jq' gives 'q' and '-j=8' gives '=8', both refused later as counts.
        if (arg[k + 1] != 0) {
            option.value = arg + k + 1;
        } else if (*i + 1 < argc) {
            option.value = argv[++*i];
        } else {
            Error_Report(error, false, "option '%s' requires an argument", option.spelling.c_str());
            return false;
        }
        option.has_value = true;
        written->push_back(std::move(option));
        return true;
    }
    return true;
}

// Gives each written option to its row for options->command, in the order
// written, and empties written.
bool read_options(std::vector<WrittenOption> *written, std::vector<SeenOption> *seen,
                  CliOptions *options, Error *error)
{
    std::vector<WrittenOption> taken;
    // Cli_ParseArgs calls this after each argument once the command is known; taking the entries
    // out keeps an option from being applied twice, which would for instance add a filter again.
    taken.swap(*written);
    for (const WrittenOption &option : taken) {
        // info is not null: the scanner found a row with this name, and Option_Find falls back to
        // such a row whatever the command.
        const OptionInfo *info = Option_Find(option.name, option.short_name, options->command);
        // A row that does not apply is still recorded and applied, so a bad value is reported
        // before the wrong command is: 'velk compile --jobs=x' complains about the value.
        seen->push_back({info, option.spelling});
        if (!apply_option(*info, option.spelling, option.has_value ? &option.value : nullptr,
                          options, error))
            return false;
    }
    return true;
}

// The rules between the options of velk reduce.
bool check_reduce(const CliOptions &options, Error *error)
{
    if (options.in_place && !options.output.empty()) {
        Error_Report(error, false, "options '--in-place' and '--output' exclude each other");
        return false;
    }
    // operands[0] exists because check_command_line counts the operands before it calls this.
    if (options.in_place && options.operands[0] == "-") {
        Error_Report(error, false, "option '--in-place' needs a FILE, not standard input");
        return false;
    }
    // An explicit '--keep=same' equals the default and so passes beside --test.
    if (!options.test.empty() && options.keep != KeepMode::SAME) {
        Error_Report(error, false, "option '--keep' does not apply with '--test'");
        return false;
    }
    return true;
}

// Checks what only the whole command line tells: the command, the options
// that apply to it, and its operands.
bool check_command_line(const std::vector<SeenOption> &seen, CliOptions *options, Error *error)
{
    const CommandInfo *info = Option_CommandInfo(options->command);
    for (const SeenOption &option : seen) {
        // For Command::NONE the bit tested is the one only --color, --help and --version carry, so
        // any other option without a command ends here.
        if ((option.info->commands & Option_Bit(options->command)) == 0) {
            if (info == nullptr)
                Error_Report(error, false, "option '%s' needs a command before it",
                             option.spelling.c_str());
            else
                Error_Report(error, false, "option '%s' does not apply to 'velk %s'",
                             option.spelling.c_str(), info->name);
            return false;
        }
    }
    // Help and version need neither command nor operands, so 'velk check --help' passes without a
    // SUITE. Options that do not apply have been refused already.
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
    bool suites = (Option_Bit(options->command) & SUITE_COMMANDS) != 0;
    if (suites && count == 0) {
        Error_Report(error, false, "'velk %s' needs at least one SUITE", info->name);
        return false;
    }
    if (!suites && count != 1) {
        Error_Report(error, false, "'velk %s' takes exactly one FILE (%zu given)", info->name,
                     count);
        return false;
    }
    return options->command != Command::REDUCE || check_reduce(*options, error);
}

}  // namespace

bool Cli_ParseArgs(int argc, char **argv, CliOptions *options, Error *error)
{
    std::vector<WrittenOption> written;  // not read yet: the command is not known
    std::vector<SeenOption> seen;
    bool only_operands = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        // A lone '-' is not an option but an operand, standard input for the commands that read a
        // FILE. An empty argument is not an option either.
        bool is_option = !only_operands && arg[0] == '-' && arg[1] != 0;
        bool scanned = true;
        if (is_option && strcmp(arg, "--") == 0) {
            only_operands = true;
        } else if (is_option && arg[1] == '-') {
            scanned = scan_long_option(argc, argv, &i, &written, error);
        } else if (is_option) {
            scanned = scan_short_options(argc, argv, &i, &written, error);
        } else if (options->command == Command::NONE) {
            // The first word that is no option names the command, even after '--'. On an unknown
            // word the command stays NONE and options waiting in written are dropped unread: 'velk
            // --help foo' reports foo.
            const CommandInfo *command = Option_FindCommand(arg);
            if (command == nullptr) {
                Error_Report(error, false, "unknown command '%s'", arg);
                return false;
            }
            options->command = command->command;
        } else {
            options->operands.push_back(arg);
        }
        if (!scanned) return false;
        // Running this after each argument applies the waiting options as soon as the command word
        // is read, and reports bad values in the order they were written.
        if (options->command != Command::NONE && !read_options(&written, &seen, options, error))
            return false;
    }
    // With a command the queue is already empty here; the call matters for lines without one, such
    // as 'velk --version', whose options are still waiting.
    return read_options(&written, &seen, options, error) &&
           check_command_line(seen, options, error);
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
    // Only AUTO gets here, so ALWAYS colours even when NO_COLOR is set. A NO_COLOR that is set but
    // empty counts as not set.
    if (no_color != nullptr && no_color[0] != 0) return Style{false, false};
    // The streams are judged apart: with output sent to a file, messages on a terminal keep their
    // colour.
    return Style{out_is_tty, err_is_tty};
}

void Cli_PrintUsageError(const Style &style, const Error *error, Command command)
{
    const CommandInfo *info = Option_CommandInfo(command);
    // For CHECK the hint is 'velk check --help'. A NONE command, as after an unknown command word,
    // has no row and gets the overview's 'velk --help'.
    std::string help =
        info == nullptr ? "velk --help" : std::string("velk ") + info->name + " --help";
    fprintf(stderr, "%s %s\nTry '%s' for more information.\n",
            Paint(style.err, Colour::RED, "velk:").c_str(), error->message, help.c_str());
}

}  // namespace velk::cli
