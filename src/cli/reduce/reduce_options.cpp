/*
 * Turns the arguments of velk reduce into a ReduceOptions and prints its help, both from one
 * constant table, so a new option needs a table row and a case in apply. Reduce_ParseArgs walks
 * the arguments and hands each dashed one to parse_option, which looks it up with find and stores
 * its value through apply. Rules that join several options are checked only after the walk, so the
 * order of options does not matter. The first error is reported and ends the parse with false,
 * leaving the options read before it already stored.
 */
#include "cli/reduce/reduce_options.h"

#include <cstring>
#include <string_view>

#include "cli/command/options.h"

namespace velk::cli {

namespace {

enum class Id { OUTPUT, IN_PLACE, KEEP, TEST, JOBS, PROGRESS, COLOR, HELP };

// OPTIONAL values count only when attached with "=": in "--progress never" the option stands bare
// and "never" is taken as the FILE operand.
enum class Arg {
    NONE,      // a flag
    REQUIRED,  // --name=VALUE or --name VALUE
    OPTIONAL,  // --name or --name=VALUE
};

struct Option {
    Id id;
    char short_name;  // 0: none
    const char *long_name;
    Arg arg;
    const char *value_name;
    // A newline here starts a continuation line, which Reduce_HelpText indents to the help column.
    const char *help;
};

// The single source of the parser and of the help text.
constexpr Option options_table[] = {
    {Id::OUTPUT, 'o', "output", Arg::REQUIRED, "OUT",
     "write the result to OUT (default: standard output)"},
    {Id::IN_PLACE, 0, "in-place", Arg::NONE, "",
     "replace FILE by the result (written beside it and\n"
     "renamed over it; FILE is never changed otherwise)"},
    {Id::KEEP, 0, "keep", Arg::REQUIRED, "WHAT",
     "what a smaller input must keep: same (the default:\n"
     "the stage, heading and message; for a failed case\n"
     "the first difference without its indexes), heading\n"
     "(only the stage and heading; the kind of first\n"
     "difference) or any (any failure at all)"},
    {Id::TEST, 0, "test", Arg::REQUIRED, "CMD",
     "interesting when the shell command CMD exits 0 on\n"
     "the candidate, whose file path is its last argument"},
    {Id::JOBS, 'j', "jobs", Arg::REQUIRED, "N",
     "try N candidates at a time (default 1); the result\n"
     "is the same for every N"},
    {Id::PROGRESS, 0, "progress", Arg::OPTIONAL, "WHEN",
     "show the size, the tries and tries per second on\n"
     "standard error: auto (the default: when it is a\n"
     "terminal), always or never"},
    {Id::COLOR, 0, "color", Arg::OPTIONAL, "WHEN", "colour the messages: auto, always or never"},
    {Id::HELP, 'h', "help", Arg::NONE, "", "show this help and exit"},
};

// Returns false in every case, so that a caller can report and fail in one return statement.
bool bad_value(const std::string &value, const std::string &spelling, const char *expected,
               Error *error)
{
    Error_Report(error, false, "invalid value '%s' for %s: expected %s", value.c_str(),
                 spelling.c_str(), expected);
    return false;
}

// A null value is the bare option and means ALWAYS, which differs from the AUTO that holds when
// the option is not given. A bad word leaves *when unchanged.
bool parse_when(const std::string *value, const std::string &spelling, ReduceWhen *when,
                Error *error)
{
    if (value == nullptr || *value == "always")
        *when = ReduceWhen::ALWAYS;
    else if (*value == "auto")
        *when = ReduceWhen::AUTO;
    else if (*value == "never")
        *when = ReduceWhen::NEVER;
    else
        return bad_value(*value, spelling, "auto, always or never", error);
    return true;
}

// Stores one option. The REQUIRED cases read value without a null check and rely on parse_option
// to supply it; only flags and bare OPTIONAL options come with null. A repeated option overwrites
// the earlier value.
bool apply(const Option &option, const std::string &spelling, const std::string *value,
           ReduceOptions *options, Error *error)
{
    switch (option.id) {
        case Id::OUTPUT:
            // An empty output stands for standard output in ReduceOptions, so an empty name given
            // here would look like no option at all. The empty test command below is refused for
            // the same reason.
            if (value->empty()) return bad_value(*value, spelling, "a file name", error);
            options->output = *value;
            return true;
        case Id::IN_PLACE:
            options->in_place = true;
            return true;
        case Id::KEEP:
            if (*value == "same")
                options->keep = KeepMode::SAME;
            else if (*value == "heading")
                options->keep = KeepMode::HEADING;
            else if (*value == "any")
                options->keep = KeepMode::ANY;
            else
                return bad_value(*value, spelling, "same, heading or any", error);
            return true;
        case Id::TEST:
            if (value->empty()) return bad_value(*value, spelling, "a command", error);
            options->test = *value;
            return true;
        case Id::JOBS: {
            int jobs = 0;
            // Four characters at most keep the sum at 9999 or less, so it cannot overflow before
            // the range check. "12" goes 1, then 12; "+4" and "00012" clear digits, which stays
            // false for the rest of the loop.
            bool digits = !value->empty() && value->size() <= 4;
            for (char c : *value) {
                digits = digits && c >= '0' && c <= '9';
                if (digits) jobs = jobs * 10 + (c - '0');
            }
            if (!digits || jobs < 1 || jobs > MAX_JOBS) {
                Error_Report(error, false,
                             "invalid value '%s' for %s: expected a whole number from 1 to %d",
                             value->c_str(), spelling.c_str(), MAX_JOBS);
                return false;
            }
            options->jobs = jobs;
            return true;
        }
        case Id::PROGRESS:
            return parse_when(value, spelling, &options->progress, error);
        case Id::COLOR:
            return parse_when(value, spelling, &options->color, error);
        case Id::HELP:
            options->help = true;
            return true;
    }
    // Reached only by an id without a case above, and then no error is reported.
    return false;
}

// Searches by letter when short_name is not 0, else by the exact long name; abbreviations do not
// match. Rows without a letter hold 0, which a letter search can never equal.
const Option *find(std::string_view long_name, char short_name)
{
    for (const Option &option : options_table)
        if ((short_name != 0 && option.short_name == short_name) ||
            (short_name == 0 && long_name == option.long_name))
            return &option;
    return nullptr;
}

// The option at argv[*i] (a long one, or a cluster of short ones).
bool parse_option(int argc, char **argv, int *i, ReduceOptions *options, Error *error)
{
    const char *arg = argv[*i];
    // The caller passes only arguments that start with "-" and have a second character, and keeps
    // a bare "--" for itself.
    if (arg[1] == '-') {
        std::string_view body = arg + 2;
        // Only the first "=" splits, so "--test=a=b" gives the value "a=b". Without one, eq is
        // npos and substr takes the whole body as the name.
        size_t eq = body.find('=');
        std::string spelling = "--" + std::string(body.substr(0, eq));
        const Option *option = find(body.substr(0, eq), 0);
        if (option == nullptr) {
            Error_Report(error, false, "unrecognized option '%s'", spelling.c_str());
            return false;
        }
        std::string value;
        // Kept apart from the text of value, so that "--output=" (an empty value) differs from
        // "--output" (none yet).
        bool has_value = eq != std::string_view::npos;
        if (has_value) value = std::string(body.substr(eq + 1));
        if (has_value && option->arg == Arg::NONE) {
            Error_Report(error, false, "option '%s' doesn't allow an argument", spelling.c_str());
            return false;
        }
        if (!has_value && option->arg == Arg::REQUIRED) {
            if (*i + 1 >= argc) {
                Error_Report(error, false, "option '%s' requires an argument", spelling.c_str());
                return false;
            }
            // Takes the next argument whatever it looks like, even with a leading dash, and moves
            // the caller's index so that it is not read again as an operand.
            value = argv[++*i];
            has_value = true;
        }
        return apply(*option, spelling, has_value ? &value : nullptr, options, error);
    }
    // Flags in a cluster apply one by one until a letter that needs a value, which ends it: "-hj4"
    // sets help, then reads 4 as the value of -j.
    for (int k = 1; arg[k] != 0; k++) {
        std::string spelling = std::string("-") + arg[k];
        const Option *option = find({}, arg[k]);
        if (option == nullptr) {
            Error_Report(error, false, "invalid option '%s'", spelling.c_str());
            return false;
        }
        if (option->arg != Arg::REQUIRED) {
            if (!apply(*option, spelling, nullptr, options, error)) return false;
            continue;
        }
        std::string value;
        // The rest of the argument is the value as it stands, so "-j=4" passes "=4", which apply
        // rejects. The next argument is used only when nothing follows the letter.
        if (arg[k + 1] != 0) {
            value = arg + k + 1;
        } else if (*i + 1 < argc) {
            value = argv[++*i];
        } else {
            Error_Report(error, false, "option '%s' requires an argument", spelling.c_str());
            return false;
        }
        return apply(*option, spelling, &value, options, error);
    }
    return true;
}

}  // namespace

// Writes only the fields that the arguments name, so options must come in holding its defaults.
bool Reduce_ParseArgs(int argc, char **argv, ReduceOptions *options, Error *error)
{
    int operands = 0;
    bool only_operands = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        // Only the first "--" is a separator; a later one counts as an operand.
        if (!only_operands && strcmp(arg, "--") == 0) {
            only_operands = true;
        } else if (!only_operands && arg[0] == '-' && arg[1] != 0) {
            // May advance i past a value it consumed. A lone "-" does not get here: it has no
            // second character and becomes the operand for standard input.
            if (!parse_option(argc, argv, &i, options, error)) return false;
        } else {
            // Each operand overwrites input; the count checked after the loop is what rejects a
            // second one.
            operands++;
            options->input = arg;
        }
    }
    // Help needs no FILE and skips the checks below, but a malformed option anywhere on the line
    // has already failed.
    if (options->help) return true;
    if (operands != 1) {
        Error_Report(error, false, "'velk reduce' takes exactly one FILE (%d given)", operands);
        return false;
    }
    if (options->in_place && !options->output.empty()) {
        Error_Report(error, false, "options '--in-place' and '--output' exclude each other");
        return false;
    }
    if (options->in_place && options->input == "-") {
        Error_Report(error, false, "option '--in-place' needs a FILE, not standard input");
        return false;
    }
    // Compares with the default, so an explicit "--keep=same" passes along with --test.
    if (!options->test.empty() && options->keep != KeepMode::SAME) {
        Error_Report(error, false, "option '--keep' does not apply with '--test'");
        return false;
    }
    return true;
}

std::string Reduce_HelpText()
{
    std::string out =
        "Usage: velk reduce [OPTIONS] FILE\n\n"
        "Shrinks the test case or Velk source FILE ('-' reads standard input) to the\n"
        "smallest input it can find that still fails the same way, and writes it to\n"
        "standard output or OUT. A test case still aborts at the same stage with the\n"
        "same heading and message, or still fails with the same first difference\n"
        "(velk-test's line without its indexes), its #bytecode reduced along with\n"
        "its #source; a source still fails to compile with the same message. Every\n"
        "candidate is judged in the process; --test judges by a command instead.\n"
        "Passes that know Velk's syntax run first (statements, bodies, operands,\n"
        "lists, literals, names), then lines, tokens and white space, until none\n"
        "makes the input smaller. Ctrl-C stops the search and writes the best\n"
        "result found so far.\n\nOptions:\n";
    constexpr size_t HELP_COLUMN = 26;
    // Options without a letter get six spaces, the width of "  -o, ", so that the long names line
    // up.
    for (const Option &option : options_table) {
        std::string left = option.short_name != 0 ? std::string("  -") + option.short_name + ", "
                                                  : std::string("      ");
        left += std::string("--") + option.long_name;
        if (option.arg == Arg::REQUIRED) left += std::string("=") + option.value_name;
        if (option.arg == Arg::OPTIONAL) left += std::string("[=") + option.value_name + "]";
        // Pads to the help column, or adds one space when the left part already fills it: "  -o,
        // --output=OUT" has 18 characters and gets 8 spaces.
        left.resize(left.size() < HELP_COLUMN ? HELP_COLUMN : left.size() + 1, ' ');
        out += left;
        for (const char *p = option.help; *p != 0; p++) {
            out += *p;
            if (*p == '\n') out += std::string(HELP_COLUMN, ' ');
        }
        out += '\n';
    }
    out +=
        "\nExit status: 0 when the result was written, 1 when FILE is not interesting\n"
        "(it does not fail, or the test does not exit 0 on it), 2 on a usage error or\n"
        "when FILE or OUT could not be read or written, 130 when interrupted (the best\n"
        "result so far is written).\n";
    return out;
}

std::string Reduce_OverviewLine()
{
    return "  reduce FILE         shrink a failing input to the smallest that fails the same way\n";
}

}  // namespace velk::cli
