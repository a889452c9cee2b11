#pragma once
#include <span>
#include <string_view>

#include "cli/command/options.h"

// The vocabulary of velk's command line: one row a command, one row an
// option and the commands it applies to. The parser (options.cpp) and the
// help texts (help.cpp) read nothing else.

namespace velk::cli {

// Bit of each command in an option's `commands` mask.
constexpr unsigned Option_Bit(Command command)
{
    return 1u << static_cast<unsigned>(command);
}

// The commands that run suites, and so select their cases alike.
constexpr unsigned SUITE_COMMANDS = Option_Bit(Command::CHECK) | Option_Bit(Command::REVIEW);

struct CommandInfo {
    Command command;
    const char *name;
    const char *operands;  // as the usage line shows them
    const char *summary;   // one line, for the overview
    const char *description;
    const char *exit_status;  // null: the words the other commands share (help.cpp)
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
    OUTPUT,  // velk new's -o
    RESULT,  // velk reduce's -o
    IN_PLACE,
    KEEP,
    TEST,
    PROGRESS,
};

enum class Value {
    NONE,      // a flag
    REQUIRED,  // --name=VALUE or --name VALUE
    OPTIONAL,  // --name or --name=VALUE
};

// One option of the commands in its mask. Two rows may share a name when
// their commands differ (each its own help); they then share the short
// name and the kind of value too, so that an option is read the same way
// before its command is known.
struct OptionInfo {
    OptionId id;
    char short_name;  // 0: none
    const char *long_name;
    Value value;
    const char *value_name;
    unsigned commands;  // where the option applies
    const char *help;
};

// Every command, in the order of the overview.
std::span<const CommandInfo> Option_Commands();

// Every option, in the order of the help texts.
std::span<const OptionInfo> Option_Rows();

// The command called name, or null.
const CommandInfo *Option_FindCommand(std::string_view name);

// The row of command, or null for Command::NONE.
const CommandInfo *Option_CommandInfo(Command command);

// The row of the option written as --name (short_name 0) or -c (name
// empty) that applies to command; else the first row of that name; null
// when no row has it.
const OptionInfo *Option_Find(std::string_view name, char short_name, Command command);

}  // namespace velk::cli
