/*
 * Holds the commands and options of the velk command line as two constant tables and answers
 * lookups in them. The command table turns a word into a Command and a Command back into its row;
 * the option table ties each option to the commands in its mask, so one name can stand in two
 * rows. A compile-time check over every pair of option rows keeps lookups free of doubt, and
 * Option_Find relies on it when it stops at the first row that fits. Nothing here changes at run
 * time, so the spans and row pointers handed out stay good for the whole run.
 */
#include "cli/command/option_table.h"

#include <string_view>

namespace velk::cli {

namespace {

// NONE has a bit of its own, so an option with this mask also passes the mask test when no command
// was given, as in 'velk --version'. Leaving that bit out would make check_command_line in
// options.cpp refuse such a line. A new command has to be added here by hand to get --color,
// --help and --version.
constexpr unsigned ALL_COMMANDS = Option_Bit(Command::NONE) | Option_Bit(Command::COMPILE) |
                                  Option_Bit(Command::ASSEMBLE) | Option_Bit(Command::CHECK) |
                                  Option_Bit(Command::NEW) | Option_Bit(Command::REVIEW) |
                                  Option_Bit(Command::REDUCE);

// The order of the rows is the order Option_Commands gives to callers. Command::NONE has no row,
// which is what makes Option_CommandInfo return null for it. Only reduce fills the last field with
// exit status text of its own; the other rows leave it null.
constexpr CommandInfo command_table[] = {
    {Command::COMPILE, "compile", "FILE", "print the bytecode of a Velk source file",
     "Compiles the Velk source FILE ('-' reads standard input; plain source, not a\n"
     "test case) and prints the text to put under a #bytecode directive: one\n"
     "instruction per line, jump and PUSHFUN targets written as labels.\n"
     "Assembling that text gives the same program.\n"
     "An operand the text cannot express (a string holding a double quote, a\n"
     "float that no decimal text reproduces) is reported with its source line.\n",
     nullptr},
    {Command::ASSEMBLE, "assemble", "FILE",
     "assemble a bytecode text and print it in canonical form",
     "Assembles the bytecode text FILE ('-' reads standard input) and prints the\n"
     "program in the same listing form as 'velk compile'.\n",
     nullptr},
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
     "A run in which no case ran is an error unless --allow-empty is given.\n",
     nullptr},
    {Command::NEW, "new", "FILE", "print a whole test case for a Velk source file",
     "Prints a test case made of the Velk source FILE ('-' reads standard input):\n"
     "a #source section with the file's text and a #bytecode section with its\n"
     "listing, so that 'velk new -o cases/prog.velk prog.vs' makes a passing case.\n"
     "A source that does not compile, whose listing the bytecode text cannot\n"
     "express, or that a test case cannot hold (a directive inside it) is\n"
     "reported instead.\n",
     nullptr},
    {Command::REVIEW, "review", "SUITE...", "step through the failed cases and accept or skip each",
     "Runs the test cases of each SUITE as 'velk check' does, then shows the\n"
     "failed ones one at a time, full screen, in the same order: the aligned\n"
     "view (d: the unified diff and what accepting would write), the case's\n"
     "place among them and the keys. 'a' accepts a case: its file is rewritten\n"
     "at once, as 'velk check --bless' would rewrite it; 's' skips it. '?'\n"
     "lists every key. A summary follows the last case or 'q'. Standard input\n"
     "and output must be a terminal; elsewhere, use 'velk check --bless'.\n",
     nullptr},
    {Command::REDUCE, "reduce", "FILE",
     "shrink a failing input to the smallest that fails the same way",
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
     "result found so far.\n",
     "Exit status: 0 when the result was written, 1 when FILE is not interesting\n"
     "(it does not fail, or the test does not exit 0 on it), 2 on a usage error,\n"
     "when FILE or OUT could not be read or written or when memory ran out, 130\n"
     "when interrupted (the best result so far is written).\n"},
};

// A name may take two rows: 'jobs' has one for the suite commands and one for reduce, with the
// same id but different help, while 'output' uses the ids OUTPUT and RESULT so that apply_option
// can treat the two commands apart. When neither row fits the command, Option_Find falls back to
// the earlier one, so the order matters beyond the help. The table is constexpr because rows_agree
// reads it at compile time.
constexpr OptionInfo option_table[] = {
    {OptionId::LINES, 0, "lines", Value::NONE, "",
     Option_Bit(Command::COMPILE) | Option_Bit(Command::ASSEMBLE),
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
    {OptionId::ALL_FILES, 0, "all-files", Value::NONE, "", SUITE_COMMANDS,
     "run hidden entries (.name) and backups (name~)\n"
     "of the folders too, and let -r enter hidden\n"
     "folders, as velk-test does"},
    {OptionId::ALLOW_EMPTY, 0, "allow-empty", Value::NONE, "", Option_Bit(Command::CHECK),
     "let a run in which no case ran succeed (also\n"
     "when --filter selects nothing)"},
    {OptionId::FAIL_FAST, 0, "fail-fast", Value::NONE, "", Option_Bit(Command::CHECK),
     "stop at the first failed or aborted case"},
    {OptionId::MAX_FAILURES, 0, "max-failures", Value::REQUIRED, "N", Option_Bit(Command::CHECK),
     "stop after N failed or aborted cases"},
    {OptionId::TIME, 0, "time", Value::NONE, "", Option_Bit(Command::CHECK),
     "print the run's time and its ten slowest cases"},
    {OptionId::LAST_FAILED, 0, "last-failed", Value::NONE, "", SUITE_COMMANDS,
     "run only the cases that failed or aborted when\n"
     "these suites last ran (every case if none did);\n"
     "the record is kept in $XDG_CACHE_HOME/velk or\n"
     "~/.cache/velk"},
    {OptionId::FAILED_FIRST, 0, "failed-first", Value::NONE, "", Option_Bit(Command::CHECK),
     "run those cases first, then the others"},
    {OptionId::JOBS, 'j', "jobs", Value::REQUIRED, "N", SUITE_COMMANDS,
     "run N cases at a time (default: one per core);\n"
     "the output is the same for every N"},
    {OptionId::FORMAT, 0, "format", Value::REQUIRED, "junit=PATH", Option_Bit(Command::CHECK),
     "also write a JUnit XML report to PATH (whether\n"
     "it can be written is checked before the run)"},
    {OptionId::QUIET, 'q', "quiet", Value::NONE, "", Option_Bit(Command::CHECK),
     "print only failed and aborted cases and the summary"},
    {OptionId::BLESS, 0, "bless", Value::NONE, "", Option_Bit(Command::CHECK),
     "rewrite what differs in the #bytecode section of\n"
     "every failed case from its #source section, in the\n"
     "author's labels, layout and line endings; read-only\n"
     "files are left alone; an annotated case gets its\n"
     "annotation moved to the diagnostic it now gives"},
    {OptionId::DRY_RUN, 0, "dry-run", Value::NONE, "", Option_Bit(Command::CHECK),
     "with --bless: print the unified diff that each\n"
     "rewrite would make and change no file"},
    {OptionId::DIFF, 0, "diff", Value::REQUIRED, "unified", Option_Bit(Command::CHECK),
     "show each failure as a unified diff of the two\n"
     "listings (for tools) instead of the aligned view"},
    {OptionId::EXPECT_ERROR, 0, "expect-error", Value::NONE, "", Option_Bit(Command::NEW),
     "for a source that does not compile: make the case\n"
     "that expects its diagnostic (the annotation on its\n"
     "line, an empty #bytecode section)"},
    {OptionId::OUTPUT, 'o', "output", Value::REQUIRED, "FILE", Option_Bit(Command::NEW),
     "write the case to FILE (beside it, then renamed\n"
     "over it) instead of standard output; nothing is\n"
     "written when no case can be made"},
    {OptionId::RESULT, 'o', "output", Value::REQUIRED, "OUT", Option_Bit(Command::REDUCE),
     "write the result to OUT (default: standard output)"},
    {OptionId::IN_PLACE, 0, "in-place", Value::NONE, "", Option_Bit(Command::REDUCE),
     "replace FILE by the result (written beside it and\n"
     "renamed over it; FILE is never changed otherwise)"},
    {OptionId::KEEP, 0, "keep", Value::REQUIRED, "WHAT", Option_Bit(Command::REDUCE),
     "what a smaller input must keep: same (the default:\n"
     "the stage, heading and message; for a failed case\n"
     "the first difference without its indexes), heading\n"
     "(only the stage and heading; the kind of first\n"
     "difference) or any (any failure at all)"},
    {OptionId::TEST, 0, "test", Value::REQUIRED, "CMD", Option_Bit(Command::REDUCE),
     "interesting when the shell command CMD exits 0 on\n"
     "the candidate, whose file path is its last argument"},
    {OptionId::JOBS, 'j', "jobs", Value::REQUIRED, "N", Option_Bit(Command::REDUCE),
     "try N candidates at a time (default 1); the result\n"
     "is the same for every N"},
    {OptionId::PROGRESS, 0, "progress", Value::OPTIONAL, "WHEN", Option_Bit(Command::REDUCE),
     "show the size, the tries and tries per second on\n"
     "standard error: auto (the default: when it is a\n"
     "terminal), always or never"},
    {OptionId::COLOR, 0, "color", Value::OPTIONAL, "WHEN", ALL_COMMANDS,
     "colour the output: auto (the default: on a\n"
     "terminal, unless NO_COLOR is set), always or never"},
    {OptionId::HELP, 'h', "help", Value::NONE, "", ALL_COMMANDS, "show this help and exit"},
    {OptionId::VERSION, 0, "version", Value::NONE, "", ALL_COMMANDS, "show the version and exit"},
};

// Whether every two rows of one name agree in their short name and kind
// of value, and no two rows of one name apply to one command: then the
// scanner reads an option alike whatever its command, and the command
// picks one row.
constexpr bool rows_agree()
{
    // The loops visit each pair twice, once in either order; the tests are symmetric, so the
    // second visit changes nothing and the cost falls on the compiler alone.
    for (const OptionInfo &a : option_table) {
        for (const OptionInfo &b : option_table) {
            // A row compared with itself would share its whole mask and fail the last test, so it
            // is skipped by address.
            if (&a == &b) continue;
            // Wrapping one side in a string_view compares the characters; two plain char pointers
            // would compare addresses.
            bool same_name = std::string_view(a.long_name) == b.long_name;
            // A short name of 0 means the option has none, so two rows that both hold 0 do not
            // count as sharing one.
            bool same_short = a.short_name != 0 && a.short_name == b.short_name;
            // One letter must lead to one long name. If '-o' stood for two different names, a scan
            // that does not know the command yet could take the wrong kind of value.
            if (same_short && !same_name) return false;
            if (!same_name) continue;
            // The scanner looks an option up before its command is known and uses whichever row it
            // gets to decide whether a value follows, so rows of one name must not differ here.
            if (a.short_name != b.short_name || a.value != b.value) return false;
            // With overlapping masks two rows would claim the option for one command, and
            // Option_Find would return just the earlier. The two 'jobs' rows pass because CHECK
            // and REVIEW share no bit with REDUCE.
            if ((a.commands & b.commands) != 0) return false;
        }
    }
    return true;
}
// Adding a row that breaks these rules stops the build instead of surfacing as a misread command
// line.
static_assert(rows_agree(), "rows of one option name must read alike and apply apart");

}  // namespace

std::span<const CommandInfo> Option_Commands()
{
    return command_table;
}

std::span<const OptionInfo> Option_Rows()
{
    return option_table;
}

const CommandInfo *Option_FindCommand(std::string_view name)
{
    // Comparison is exact: case counts and no abbreviation is accepted, so 'comp' finds nothing.
    for (const CommandInfo &info : command_table)
        if (name == info.name) return &info;
    return nullptr;
}

const CommandInfo *Option_CommandInfo(Command command)
{
    // Searches by the command field and not by index, so the order of the table may differ from
    // that of the enumeration.
    for (const CommandInfo &info : command_table)
        if (info.command == command) return &info;
    return nullptr;
}

const OptionInfo *Option_Find(std::string_view name, char short_name, Command command)
{
    // Kept so that an option of another command still gets a row: the scanner needs its kind of
    // value, and check_command_line can then say that the option does not apply instead of calling
    // it unknown.
    const OptionInfo *first = nullptr;
    for (const OptionInfo &info : option_table) {
        // A nonzero letter decides the test alone and name is ignored. Without a letter only long
        // names are compared, so a row whose short name is 0 is not matched by accident.
        bool named = short_name != 0 ? info.short_name == short_name : name == info.long_name;
        if (!named) continue;
        // For 'o' and REDUCE the OUTPUT row is passed over, since its mask holds only NEW, and the
        // RESULT row is returned. For NONE only rows with the ALL_COMMANDS mask fit here.
        if ((info.commands & Option_Bit(command)) != 0) return &info;
        if (first == nullptr) first = &info;
    }
    // For 'o' and CHECK neither row fits, so the OUTPUT row comes back; callers must test its mask
    // before treating the option as valid.
    return first;
}

}  // namespace velk::cli
