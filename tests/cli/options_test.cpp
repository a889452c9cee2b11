// The command line: what each argument list asks for, every usage error,
// and the colour decision.
#include "cli/command/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velk;

using namespace velk::cli;

namespace {

// The parse of args rendered as one line, or "error: MESSAGE".
std::string Parse(std::vector<std::string> args)
{
    // The parser gets a list shaped like main's, with the program name first. The list was passed
    // by value, so the caller's row is unchanged.
    args.insert(args.begin(), "velk");
    // These pointers lead into the strings of args, so args must not grow or be changed from here
    // until the parse is done; the program name therefore goes in first.
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    // The closing null is not counted: the argument count passed below is the size of args, as it
    // is for main.
    argv.push_back(nullptr);
    CliOptions o;
    Error error;
    Error_Init(&error);
    bool ok = Cli_ParseArgs(static_cast<int>(args.size()), argv.data(), &o, &error);
    // The message is copied into out before Error_Free runs, since the error must not be read
    // after that.
    std::string out = ok ? "" : std::string("error: ") + error.message;
    Error_Free(&error);
    // After a failed parse the options are not looked at; the message is the whole result.
    if (!ok) return out;
    // The enum's value is the index, so these names must stay in the order of Command. A command
    // added in the middle of the enum without a name here would shift the names after it or read
    // past the end.
    static const char *const commands[] = {"none", "compile", "assemble", "check",
                                           "new",  "review",  "reduce"};
    // Both --color and --progress are rendered from this table, as both are held in a ColorMode.
    static const char *const colours[] = {"auto", "always", "never"};
    out = commands[static_cast<int>(o.command)];
    if (o.help) out += " help";
    if (o.version) out += " version";
    // The colour is printed even at its default, while the fields after it appear only when they
    // differ from theirs. A row therefore also proves that its arguments set nothing else. The
    // words follow the order of this code, not that of the command line: --bless before
    // --format=junit=r.xml still gives "junit=r.xml bless".
    out += std::string(" color=") + colours[static_cast<int>(o.color)];
    if (o.lines) out += " lines";
    for (const std::string &f : o.filters) out += " filter=" + f;
    // Zero means that no number was given. It cannot hide a real value, because --jobs=0 is
    // refused.
    if (o.jobs != 0) out += " jobs=" + std::to_string(o.jobs);
    if (!o.junit_path.empty()) out += " junit=" + o.junit_path;
    if (o.quiet) out += " quiet";
    if (o.bless) out += " bless";
    if (o.recursive) out += " recursive";
    if (o.allow_empty) out += " allow-empty";
    // Zero stands for no limit given, and the parser refuses it as a value here too.
    if (o.max_failures != 0) out += " max-failures=" + std::to_string(o.max_failures);
    if (o.time) out += " time";
    static const char *const keeps[] = {"same", "heading", "any"};
    // An empty string marks an option that was not given; an explicit empty name for -o is a usage
    // error, so the two cannot be confused.
    if (!o.output.empty()) out += " output=" + o.output;
    if (o.in_place) out += " in-place";
    // An explicit --keep=same would render like no --keep at all, so a row cannot tell those two
    // apart.
    if (o.keep != KeepMode::SAME) out += std::string(" keep=") + keeps[static_cast<int>(o.keep)];
    if (!o.test.empty()) out += " test=" + o.test;
    if (o.progress != ColorMode::AUTO)
        out += std::string(" progress=") + colours[static_cast<int>(o.progress)];
    // The brackets separate an operand from an option word: after "--", the argument "--quiet"
    // shows as "[--quiet]", while the option itself shows as "quiet".
    for (const std::string &operand : o.operands) out += " [" + operand + "]";
    return out;
}

// The string in parsed is compared whole, so it must name everything the arguments set, in the
// order Parse prints it.
struct ArgsCase {
    std::vector<std::string> args;
    const char *parsed;
};

// GoogleTest finds this overload by the argument's type and prints the failing row as a command
// line. Arguments are joined without quotes, so an empty one shows only as two spaces in a row.
void PrintTo(const ArgsCase &c, std::ostream *os)
{
    *os << "velk";
    for (const std::string &arg : c.args) *os << " " << arg;
}

// The accepted and the refused lists share this one fixture and test, since Parse turns both
// outcomes into a string and a refusal starts with "error: ".
class ParseArgs : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(ParseArgs, GivesTheOptionsOrTheUsageError)
{
    EXPECT_EQ(Parse(GetParam().args), GetParam().parsed);
}

// In "-qj8", q takes no value, so the cluster goes on to j, which takes the rest, 8. "--color"
// takes a value only after '=', so in "--color x" it means always and x stays the operand.
// "junit=a=b" is split at its first '=', leaving the path "a=b". Help and version are accepted
// without the operands, and even the command, that would otherwise be required.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ParseArgs,
    ::testing::Values(
        ArgsCase{{"compile", "f.velk"}, "compile color=auto [f.velk]"},
        ArgsCase{{"compile", "--lines", "-"}, "compile color=auto lines [-]"},
        ArgsCase{{"assemble", "--color", "x"}, "assemble color=always [x]"},
        ArgsCase{{"--color=never", "assemble", "x"}, "assemble color=never [x]"},
        ArgsCase{{"check", "-qj8", "a", "b"}, "check color=auto jobs=8 quiet [a] [b]"},
        ArgsCase{{"check", "--jobs", "3", "--filter", "*.velk", "--filter=a*", "s"},
                 "check color=auto filter=*.velk filter=a* jobs=3 [s]"},
        ArgsCase{{"check", "-j", "1024", "--bless", "--format=junit=r.xml", "s"},
                 "check color=auto jobs=1024 junit=r.xml bless [s]"},
        ArgsCase{{"check", "--format", "junit=a=b", "s"}, "check color=auto junit=a=b [s]"},
        ArgsCase{{"check", "--format=junit=./-", "s"}, "check color=auto junit=./- [s]"},
        ArgsCase{{"check", "--", "--quiet", "-"}, "check color=auto [--quiet] [-]"},
        ArgsCase{{"check", "-rq", "--allow-empty", "--time", "s"},
                 "check color=auto quiet recursive allow-empty time [s]"},
        // --fail-fast is --max-failures=1; the smaller limit wins.
        ArgsCase{{"check", "--max-failures", "5", "--fail-fast", "s"},
                 "check color=auto max-failures=1 [s]"},
        ArgsCase{{"check", "--fail-fast", "--max-failures=5", "s"},
                 "check color=auto max-failures=1 [s]"},
        ArgsCase{{"check", "--max-failures=1000000", "s"},
                 "check color=auto max-failures=1000000 [s]"},
        ArgsCase{{"new", "p.vs"}, "new color=auto [p.vs]"},
        // velk review selects its cases as velk check does.
        ArgsCase{{"review", "-rj2", "--filter=a*", "--color=never", "s", "t"},
                 "review color=never filter=a* jobs=2 recursive [s] [t]"},
        ArgsCase{{"--help"}, "none help color=auto"},
        ArgsCase{{"check", "-h"}, "check help color=auto"},
        ArgsCase{{"--version"}, "none version color=auto"},
        // velk reduce reads its options from the same table: the options of
        // every command work before and after it, and the command picks the
        // row of a name that two commands use (-o, -j).
        ArgsCase{{"reduce", "-j3", "-o", "small.vs", "--keep=any", "big.vs"},
                 "reduce color=auto jobs=3 output=small.vs keep=any [big.vs]"},
        ArgsCase{{"--color=never", "-j2", "reduce", "--in-place", "--progress", "f"},
                 "reduce color=never jobs=2 in-place progress=always [f]"},
        ArgsCase{{"reduce", "--test", "./t.sh", "--progress=never", "--", "-f"},
                 "reduce color=auto test=./t.sh progress=never [-f]"},
        ArgsCase{{"-o", "c.velk", "new", "p.vs"}, "new color=auto output=c.velk [p.vs]"},
        ArgsCase{{"reduce", "--version"}, "reduce version color=auto"},
        ArgsCase{{"reduce", "-h"}, "reduce help color=auto"}));

// The number rows sit just outside both ends of a range: 0 and 1025 for jobs, 0 and 1000001 for
// failures. "2x" shows that the whole value must be a number, not just its start. Messages repeat
// the spelling used, -j or --jobs, except the one about exclusion, which says '--output' even for
// -o. An option before the command is judged once the command is known: "-j2 compile f" does not
// apply, whereas "--quiet" alone has no command to be judged by.
INSTANTIATE_TEST_SUITE_P(
    Refused, ParseArgs,
    ::testing::Values(
        ArgsCase{{}, "error: no command given"},
        ArgsCase{{"build", "x"}, "error: unknown command 'build'"},
        ArgsCase{{"compile"}, "error: 'velk compile' takes exactly one FILE (0 given)"},
        ArgsCase{{"assemble", "a", "b"}, "error: 'velk assemble' takes exactly one FILE (2 given)"},
        ArgsCase{{"check"}, "error: 'velk check' needs at least one SUITE"},
        ArgsCase{{"review"}, "error: 'velk review' needs at least one SUITE"},
        ArgsCase{{"review", "--bless", "s"},
                 "error: option '--bless' does not apply to 'velk review'"},
        ArgsCase{{"review", "-q", "s"}, "error: option '-q' does not apply to 'velk review'"},
        ArgsCase{{"check", "--frobnicate", "s"}, "error: unrecognized option '--frobnicate'"},
        ArgsCase{{"check", "-x", "s"}, "error: invalid option '-x'"},
        ArgsCase{{"check", "--quiet=yes", "s"},
                 "error: option '--quiet' doesn't allow an argument"},
        ArgsCase{{"check", "s", "--jobs"}, "error: option '--jobs' requires an argument"},
        ArgsCase{{"check", "s", "-j"}, "error: option '-j' requires an argument"},
        ArgsCase{{"check", "--jobs=0", "s"},
                 "error: invalid value '0' for --jobs: expected a whole number from 1 to 1024"},
        ArgsCase{{"check", "-j1025", "s"},
                 "error: invalid value '1025' for -j: expected a whole number from 1 to 1024"},
        ArgsCase{{"check", "--jobs=2x", "s"},
                 "error: invalid value '2x' for --jobs: expected a whole number from 1 to 1024"},
        ArgsCase{{"check", "--max-failures=0", "s"},
                 "error: invalid value '0' for --max-failures: expected a whole number from 1 to "
                 "1000000"},
        ArgsCase{{"check", "--max-failures=1000001", "s"},
                 "error: invalid value '1000001' for --max-failures: expected a whole number "
                 "from 1 to 1000000"},
        ArgsCase{{"new", "a", "b"}, "error: 'velk new' takes exactly one FILE (2 given)"},
        ArgsCase{{"new", "-r", "a"}, "error: option '-r' does not apply to 'velk new'"},
        ArgsCase{{"check", "--format=xml", "s"},
                 "error: invalid value 'xml' for --format: expected junit=PATH"},
        ArgsCase{{"check", "--format=junit=", "s"},
                 "error: invalid value 'junit=' for --format: expected junit=PATH"},
        // '-' is neither standard output, which holds the results, nor a file.
        ArgsCase{{"check", "--format=junit=-", "s"},
                 "error: invalid value 'junit=-' for --format: expected junit=PATH; '-' is not "
                 "standard output here (junit=/dev/stdout puts the report after the summary, "
                 "junit=./- names a file called '-')"},
        ArgsCase{{"check", "--color=sometimes", "s"},
                 "error: invalid value 'sometimes' for --color: expected auto, always or never"},
        ArgsCase{{"check", "--lines", "s"},
                 "error: option '--lines' does not apply to 'velk check'"},
        ArgsCase{{"compile", "--bless", "f"},
                 "error: option '--bless' does not apply to 'velk compile'"},
        ArgsCase{{"--quiet"}, "error: option '--quiet' needs a command before it"},
        ArgsCase{{"reduce"}, "error: 'velk reduce' takes exactly one FILE (0 given)"},
        ArgsCase{{"reduce", "a", "b"}, "error: 'velk reduce' takes exactly one FILE (2 given)"},
        ArgsCase{{"reduce", "--keep=most", "f"},
                 "error: invalid value 'most' for --keep: expected same, heading or any"},
        ArgsCase{{"reduce", "-o", "", "f"}, "error: invalid value '' for -o: expected a file name"},
        ArgsCase{{"reduce", "--test=", "f"},
                 "error: invalid value '' for --test: expected a command"},
        ArgsCase{{"reduce", "--progress=often", "f"},
                 "error: invalid value 'often' for --progress: expected auto, always or never"},
        ArgsCase{{"reduce", "-j0", "f"},
                 "error: invalid value '0' for -j: expected a whole number from 1 to 1024"},
        ArgsCase{{"reduce", "--in-place", "-o", "x", "f"},
                 "error: options '--in-place' and '--output' exclude each other"},
        ArgsCase{{"reduce", "--in-place", "-"},
                 "error: option '--in-place' needs a FILE, not standard input"},
        ArgsCase{{"reduce", "--test=t", "--keep=heading", "f"},
                 "error: option '--keep' does not apply with '--test'"},
        ArgsCase{{"reduce", "--filter=a", "f"},
                 "error: option '--filter' does not apply to 'velk reduce'"},
        ArgsCase{{"check", "--in-place", "s"},
                 "error: option '--in-place' does not apply to 'velk check'"},
        ArgsCase{{"-j2", "compile", "f"}, "error: option '-j' does not apply to 'velk compile'"}));

// The first four members are the inputs of the decision, with a null no_color for an unset
// variable; the last two are whether each stream is to be coloured.
struct StyleCase {
    ColorMode mode;
    const char *no_color;
    bool out_tty;
    bool err_tty;
    bool out;
    bool err;
};

// A null no_color is printed as "unset", because streaming a null character pointer is undefined.
// The two terminal flags come out as adjacent digits, so "ttys 10" means that only standard output
// is a terminal.
void PrintTo(const StyleCase &c, std::ostream *os)
{
    *os << "mode " << static_cast<int>(c.mode) << ", NO_COLOR "
        << (c.no_color ? c.no_color : "unset") << ", ttys " << c.out_tty << c.err_tty;
}

class DecideStyle : public ::testing::TestWithParam<StyleCase> {};

TEST_P(DecideStyle, ColoursOnlyTerminalsUnlessTold)
{
    const StyleCase &c = GetParam();
    // The terminals and NO_COLOR are passed in rather than looked up, so the rows do not depend on
    // where the tests run.
    Style style = Cli_DecideStyle(c.mode, c.no_color, c.out_tty, c.err_tty);
    EXPECT_EQ(style.out, c.out);
    EXPECT_EQ(style.err, c.err);
}

// The first two rows are mirror images, which shows that each stream is decided by its own
// terminal and would catch the two being swapped. NO_COLOR turns off colour only in the automatic
// mode: ALWAYS colours both streams with it set and no terminal at all, and NEVER colours neither
// on two terminals.
INSTANTIATE_TEST_SUITE_P(
    Modes, DecideStyle,
    ::testing::Values(StyleCase{ColorMode::AUTO, nullptr, true, false, true, false},
                      StyleCase{ColorMode::AUTO, nullptr, false, true, false, true},
                      StyleCase{ColorMode::AUTO, "1", true, true, false, false},
                      // An empty NO_COLOR counts as unset.
                      StyleCase{ColorMode::AUTO, "", true, true, true, true},
                      StyleCase{ColorMode::ALWAYS, "1", false, false, true, true},
                      StyleCase{ColorMode::NEVER, nullptr, true, true, false, false}));

TEST(HelpText, ListsEveryCommandAndTheOptionsOfEach)
{
    // With Command::NONE the text is the overview of all commands. It is kept in a variable
    // because the last check of this test comes back to it.
    std::string overview = Cli_HelpText(Command::NONE);
    // These are substring searches, so the text around the words may change freely; only the words
    // themselves are fixed.
    for (const char *word : {"compile FILE", "assemble FILE", "check SUITE...", "new FILE",
                             "review SUITE...", "--color[=WHEN]", "--version", "Exit status"})
        EXPECT_NE(overview.find(word), std::string::npos) << word;
    // An option of a single command belongs in that command's help, not in the overview.
    EXPECT_EQ(overview.find("--bless"), std::string::npos);

    std::string check = Cli_HelpText(Command::CHECK);
    for (const char *word :
         {"Usage: velk check [OPTIONS] SUITE...", "--filter=GLOB", "-j, --jobs=N",
          "--format=junit=PATH", "-q, --quiet", "--bless", "-r, --recursive", "--allow-empty",
          "--fail-fast", "--max-failures=N", "--time"})
        EXPECT_NE(check.find(word), std::string::npos) << word;
    // The two checks go together: --lines must be missing from the help of check but present in
    // that of compile, so it cannot pass by having vanished from both.
    EXPECT_EQ(check.find("--lines"), std::string::npos);
    EXPECT_NE(Cli_HelpText(Command::COMPILE).find("--lines"), std::string::npos);

    std::string review = Cli_HelpText(Command::REVIEW);
    // The help of review has to mention "velk check --bless" although --bless is not an option of
    // review.
    for (const char *word : {"Usage: velk review [OPTIONS] SUITE...", "--filter=GLOB",
                             "-j, --jobs=N", "-r, --recursive", "velk check --bless"})
        EXPECT_NE(review.find(word), std::string::npos) << word;
    // The space after "--bless" matters. The mention required above contains "--bless" as well, so
    // a search without the space would fail on it; with it, that mention passes as long as no
    // space follows.
    for (const char *word : {"--bless ", "--quiet", "--format", "--fail-fast"})
        EXPECT_EQ(review.find(word), std::string::npos) << word;

    // velk reduce's help has the form of every other, with its own rows
    // (its -o and -j, not velk new's and velk check's), the options of every
    // command and its own exit statuses.
    std::string reduce = Cli_HelpText(Command::REDUCE);
    // Some of these strings fix the layout too: the empty line between usage and description, the
    // column where a row's description starts, and the line break after 130. Rewrapping the text
    // or moving the columns breaks this test even if no word changes.
    for (const char *word :
         {"Usage: velk reduce [OPTIONS] FILE\n\nShrinks", "-o, --output=OUT",
          "-j, --jobs=N            try N candidates", "--keep=WHAT", "--test=CMD", "--in-place",
          "--progress[=WHEN]", "--color[=WHEN]      colour the output", "-h, --help", "--version",
          "130\nwhen interrupted"})
        EXPECT_NE(reduce.find(word), std::string::npos) << word;
    // The first two are wordings that the -o and -j rows of reduce must not have, so a row picked
    // for the wrong command is caught even though the option letters are the same.
    for (const char *word : {"--output=FILE", "cases at a time", "--filter", "check exits"})
        EXPECT_EQ(reduce.find(word), std::string::npos) << word;
    // The leading spaces and the gap are part of the match, so the row for reduce must keep its
    // indent and its description column in the overview.
    EXPECT_NE(overview.find("  reduce FILE         shrink a failing input"), std::string::npos);
}

}  // namespace
