/*
 * Builds the help pages and the version line as strings and prints nothing itself. One function
 * serves both kinds of page: a command without a row in the command table gets the general page
 * with the list of commands, any other gets its own usage and description. Both then go through
 * the same loop over the option rows and end with an exit status text.
 */
#include <string>

#include "cli/command/option_table.h"
#include "cli/command/options.h"

// The help texts and the version, made from the table of commands and
// options.

namespace velk::cli {

namespace {

// The exit statuses of every command whose row gives none of its own.
constexpr const char *EXIT_STATUS_HELP =
    "Exit status: 0 when all went well (check: every case passed), 1 when a case\n"
    "failed or aborted or a file did not compile or assemble, 2 on a usage error\n"
    "(check: also when --filter matched no case), when a suite or report could\n"
    "not be read or written, or when standard output could not be written.\n"
    "check exits 1 too when no case ran, unless --allow-empty is given, and\n"
    "when a failure limit stopped it before its last case. Out of memory\n"
    "outside a case is status 2.\n"
    "review exits 0 only when no failed or aborted case is left, and 2 when\n"
    "standard input or output is not a terminal, when the terminal type\n"
    "cannot place the cursor, or when the terminal was closed.\n";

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
    // Pads to column 26: "  -j, --jobs=N" has 14 characters and gets 12 spaces. A left part of 26
    // or more gets one space instead, since resizing it to 26 would cut it or leave no gap.
    left.resize(left.size() < HELP_COLUMN ? HELP_COLUMN : left.size() + 1, ' ');
    *out += left;
    for (const char *p = info.help; *p != 0; p++) {
        *out += *p;
        // The indent follows the newline, so a help text must not end in one, or a line of blanks
        // would come after it.
        if (*p == '\n') *out += std::string(HELP_COLUMN, ' ');
    }
    *out += '\n';
}

}  // namespace

std::string Cli_HelpText(Command command)
{
    std::string out;
    const CommandInfo *info = Option_CommandInfo(command);
    if (info == nullptr) {
        out +=
            "Usage: velk COMMAND [OPTIONS] ARGUMENTS\n\n"
            "Writes, checks and updates Velk compiler test cases.\n\nCommands:\n";
        for (const CommandInfo &c : Option_Commands()) {
            std::string left = std::string("  ") + c.name + " " + c.operands;
            // Unlike the option column, this one cuts what is too long: name and operands may have
            // 18 characters together if a space is to remain before the summary.
            left.resize(22, ' ');
            out += left + c.summary + "\n";
        }
        out += "\nOptions:\n";
    } else {
        out += std::string("Usage: velk ") + info->name + " [OPTIONS] " + info->operands + "\n\n";
        out += info->description;
        out += "\nOptions:\n";
    }
    // An option row holds a mask of commands, so one row can appear on several pages, in table
    // order.
    for (const OptionInfo &option : Option_Rows())
        if ((option.commands & Option_Bit(command)) != 0) append_option_help(option, &out);
    if (info == nullptr) out += "\nRun 'velk COMMAND --help' for the options of a command.\n";
    out += "\n";
    out += info != nullptr && info->exit_status != nullptr ? info->exit_status : EXIT_STATUS_HELP;
    return out;
}

std::string Cli_VersionText()
{
    return std::string("velk ") + VELK_VERSION + "\n";
}

}  // namespace velk::cli
