// velk reduce: in-process reductions of a table of failing inputs, and the
// command end to end (--test, --jobs, Ctrl-C, --in-place, refusals).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "cli/reduce/engine.h"
#include "cli/reduce/testers.h"

using namespace velk;

namespace {

using namespace velk::cli;
using velk_cli_test::ReadFile;
using velk_cli_test::RunVelk;
using velk_cli_test::TempDir;

// Runs one whole in-process reduction and returns the text it ends with. The kind is worked out
// from the input itself, so a case with directives and a plain program take the same path here.
// The count of tries is received but dropped.
std::string reduce(const std::string &input, Tester *tester)
{
    ReduceRun run;
    run.kind = Reduce_KindOf(input);
    run.tester = tester;
    long tries = 0;
    return Reduce_Loop(input, run, &tries);
}

// One row of the table. A null expected means the keep mode lets the message change during the
// reduction, so the test then checks only that the result still satisfies the tester and fits in
// at_most.
struct ReduceCase {
    const char *name;
    std::string input;
    KeepMode keep;
    size_t at_most;        // the result has at most this many bytes
    const char *expected;  // what velk-test says of the result (stage|heading :: message)
};

// A statement list a few levels deep, with a line holding the fault.
std::string nested(const std::string &fault)
{
    // The fault ends up inside an if inside a function, with valid code before and after it. To
    // get down to the fault alone, a reduction has to remove whole statements and also unwrap the
    // blocks around it.
    std::string text = "# a program around one fault\ncount = 0;\n";
    // Gives helper0 to helper5. Only helper3 is named again, in the call on the last line.
    for (int i = 0; i < 6; i++)
        text += "fun helper" + std::to_string(i) + "(alpha, beta) {\n    total = alpha + beta * " +
                std::to_string(i) + ";\n    if total > 10: { print(\"big\", [1, 2, 3]); }\n}\n";
    text += "fun outer(list) {\n    while list: { list = list.rest; }\n    if count == 0: {\n";
    // The fault has a line of its own, followed by a valid statement in the same block, so a fault
    // such as an unclosed parenthesis runs into real code and not into the end of the text.
    text += "        " + fault + "\n        count = count + 1;\n    }\n    return none;\n}\n";
    text += "result = outer([1, 2]) + helper3(4, 5);\n";
    return text;
}

// The listing of a source as a case's #bytecode, with one instruction changed.
std::string failing_case()
{
    std::string source =
        "a = 1;\nb = [a, 2];\nwhile a < 3: { a = a + 1; }\nc = a * 7;\nd = {k: c};\n";
    // The source computes c = a * 7, which compiles to MUL, while the line labelled end has SUB
    // there; that is the difference the reduction must keep. The jumps name top and end, so
    // cutting a labelled line but not its jump would give an unresolved label, which is another
    // failure.
    std::string listing =
        "PUSHINT 1; ASS \"a\"; POP 1;\n"
        "PUSHLST 2; PUSHINT 0; PUSHVAR \"a\"; INSERT; PUSHINT 1; PUSHINT 2; INSERT; ASS \"b\"; POP "
        "1;\n"
        "top: PUSHVAR \"a\"; PUSHINT 3; LSS; JUMPIFNOTANDPOP end;\n"
        "PUSHVAR \"a\"; PUSHINT 1; ADD; ASS \"a\"; POP 1; JUMP top;\n"
        "end: PUSHVAR \"a\"; PUSHINT 7; SUB; ASS \"c\"; POP 1;\n"
        "PUSHMAP 1; PUSHSTR \"k\"; PUSHVAR \"c\"; INSERT; ASS \"d\"; POP 1; RETURN 0;\n";
    return "#source\n" + source + "\n#bytecode\n" + listing;
}

// The limits are close to the shortest text that can still fail in the same way. For example 6 is
// the length of "break;", 7 that of "#source", and 24 that of "#source", "break;" and "#bytecode"
// on three lines (7 + 1 + 6 + 1 + 9).
const ReduceCase reduce_cases[] = {
    {"break_deep_in_a_function", nested("break;"), KeepMode::SAME, 6,
     "generate|Compilation Error :: Break not inside a loop."},
    {"unclosed_parenthesis_token_level", nested("x = (count + 1;"), KeepMode::SAME, 12,
     "parse|Parsing Error :: Missing \")\", after sub-expression."},
    {"integer_too_big", nested("y = 99999999999999999999 + 1;"), KeepMode::SAME, 20,
     "parse|Internal Error :: Integer is too big."},
    {"unexpected_token_keeps_its_token", nested("z = count 42;"), KeepMode::SAME, 12,
     "parse|Parsing Error :: Got token \"42\" where \";\" was expected."},
    {"heading_only_lets_the_token_go", nested("z = count 42;"), KeepMode::HEADING, 4, nullptr},
    {"any_failure", nested("break;"), KeepMode::ANY, 2, nullptr},
    {"case_aborted_at_compile", "#source\n" + nested("break;") + "#bytecode\nPUSHINT 1;\n",
     KeepMode::SAME, 24, "compile|Compilation Error :: Break not inside a loop."},
    {"case_aborted_at_assembly",
     "#source\nx = [1, 2];\n#bytecode\nPUSHINT 1;\nJUMP nowhere;\nPOP 1;\n", KeepMode::SAME, 30,
     "assemble|Assemblation Error :: 1 unresolved labels."},
    {"case_aborted_at_split", "#source\n" + nested("x = 1;") + "\n", KeepMode::SAME, 7,
     "split|Error :: Missing #bytecode directive."},
    {"case_failed_bytecode_reduced_along", failing_case(), KeepMode::SAME, 48,
     "compare|Instructions have different opcodes (\"MUL\" != \"SUB\")"},
};

// GoogleTest finds this overload by argument type and prints the row's name, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const ReduceCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReduceTable : public testing::TestWithParam<ReduceCase> {};

// Judges the input once to get the reference failure, reduces it with a tester bound to that
// reference, then judges the result afresh. The reference is taken from the original input
// throughout, so a result that drifted to another failure is caught.
TEST_P(ReduceTable, ResultFailsTheSameWayIsSmallerAndStays)
{
    const ReduceCase &c = GetParam();
    InputKind kind = Reduce_KindOf(c.input);
    // An input that does not fail leaves nothing to preserve, so the test stops here before
    // building a tester on it.
    Outcome reference = Reduce_Judge(kind, c.input);
    ASSERT_TRUE(reference.fails) << c.input;
    if (c.expected != nullptr) {
        ASSERT_EQ(reference.same, c.expected);
    }
    LibraryTester tester(kind, reference, c.keep, 1);
    std::string result = reduce(c.input, &tester);
    EXPECT_TRUE(tester.Judge(result)) << result;
    if (c.expected != nullptr) {
        // Asked separately from the tester, so that a tester which accepts too much cannot hide a
        // changed message.
        EXPECT_EQ(Reduce_Judge(kind, result).same, c.expected) << result;
    }
    EXPECT_LT(result.size(), c.input.size());
    EXPECT_LE(result.size(), c.at_most) << result;
    // The result must be a fixed point: with the same reference, a second reduction finds nothing
    // more to remove.
    EXPECT_EQ(reduce(result, &tester), result);
    // Four jobs find the very same result.
    LibraryTester four(kind, reference, c.keep, 4);
    EXPECT_EQ(reduce(c.input, &four), result);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ReduceTable, testing::ValuesIn(reduce_cases),
                         [](const testing::TestParamInfo<ReduceCase> &info) {
                             // GoogleTest takes these as test name suffixes, so each name in the
                             // table must be unique and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// Indexes must go even when the values are kept: cutting an earlier statement shifts the
// instructions after it, and the same fault would otherwise read as a new one at another index.
TEST(ReduceDifference, DropsIndexesAndOnRequestTheValues)
{
    const std::string opcode =
        "Instructions at index 12 have different opcodes (\"ADD\" != \"SUB\")";
    EXPECT_EQ(Reduce_DifferenceKind(opcode, true),
              "Instructions have different opcodes (\"ADD\" != \"SUB\")");
    EXPECT_EQ(Reduce_DifferenceKind(opcode, false), "Instructions have different opcodes");
    const std::string operand =
        "PUSHINT Instructions (at index 3) have different integer operands (at index 0) (1 != 2)";
    EXPECT_EQ(Reduce_DifferenceKind(operand, true),
              "PUSHINT Instructions have different integer operands (1 != 2)");
    // Without the values the opcode in front goes too, so a difference in integer operands counts
    // as the same whichever instruction has it.
    EXPECT_EQ(Reduce_DifferenceKind(operand, false),
              "Instructions have different integer operands");
    // A message with no index and no values comes back unchanged.
    EXPECT_EQ(Reduce_DifferenceKind("Executables have different sizes", false),
              "Executables have different sizes");
}

// ------------------------------------------------------------- end to end

// A script that says a candidate is interesting when it still holds the
// word needle; with a pause, so that a run lasts long enough to interrupt.
std::string needle_script(const TempDir &dir, const char *pause)
{
    // The candidate's path arrives as $1, and the script's exit status is that of grep: 0 with the
    // word present, 1 without. A pause must end in a line feed, or it would join the grep command.
    std::string path =
        dir.Write("test.sh", std::string("#!/bin/sh\n") + pause + "grep -q needle \"$1\"\n");
    chmod(path.c_str(), 0755);
    return path;
}

// Parallel tries may finish in any order, yet the output must not depend on it. The two runs also
// cover both spellings of each option, separate and joined with an equals sign.
TEST(ReduceCommand, TestCommandGivesTheSameResultForOneAndFourJobs)
{
    TempDir dir;
    std::string input = nested("needle = 1;");
    std::string file = dir.Write("prog.vs", input);
    std::string script = needle_script(dir, "");
    auto one = RunVelk({"reduce", "--test", script, "-j1", file});
    auto four = RunVelk({"reduce", "--test=" + script, "--jobs=4", file});
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(four.status, 0) << four.err;
    EXPECT_EQ(one.out, four.out);
    EXPECT_NE(one.out.find("needle"), std::string::npos);
    // The word itself takes 6 bytes, which leaves room for 2 more.
    EXPECT_LE(one.out.size(), 8u) << one.out;
    EXPECT_EQ(ReadFile(file), input);  // the input stays as it was
    // A second reduction changes nothing.
    std::string again = dir.Write("again.vs", one.out);
    EXPECT_EQ(RunVelk({"reduce", "--test", script, again}).out, one.out);
}

TEST(ReduceCommand, InterruptWritesTheBestResultSoFar)
{
    TempDir dir;
    std::string input = nested("needle = 1;");
    std::string file = dir.Write("prog.vs", input);
    // Each try now takes at least 0.2 seconds, so one job makes at most seven in the 1.5 seconds
    // before the signal and the reduction is still under way.
    std::string script = needle_script(dir, "sleep 0.2\n");
    std::string out = dir / "out.vs";
    velk_test::Launch launch;
    launch.argv = {
        VELK_CLI_BINARY, "reduce", "--progress=never", "--test", script, "-o", out, file};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = velk_test::Spawn(launch, &actions);
    // This must be long enough for velk to start and accept at least one smaller candidate, as the
    // size check below needs a result shorter than the input.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The signal goes to velk alone, unlike Ctrl-C at a terminal, which reaches the whole
    // foreground process group.
    kill(pid, SIGINT);
    int status = velk_test::WaitExitStatus(pid);
    // 128 plus 2, the number of SIGINT, as shells report a process ended by that signal.
    EXPECT_EQ(status, 130);
    std::string best = ReadFile(out);
    EXPECT_NE(best.find("needle"), std::string::npos);
    EXPECT_LT(best.size(), input.size());
    EXPECT_EQ(ReadFile(file), input);
}

TEST(ReduceCommand, InPlaceReplacesTheFileAndOutputWritesAnother)
{
    TempDir dir;
    std::string file = dir.Write("prog.vs", nested("break;"));
    auto to_file = RunVelk({"reduce", "-o", dir / "small.vs", file});
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    // The result is exactly the 6 bytes of the statement, with no line feed added. The progress
    // check below relies on the same count.
    EXPECT_EQ(ReadFile(dir / "small.vs"), "break;");
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(to_file.err, "");  // no progress off a terminal unless asked
    auto shown = RunVelk({"reduce", "--progress=always", "-o", dir / "small.vs", file});
    EXPECT_NE(shown.err.find("velk reduce: 6 bytes (from " +
                             std::to_string(nested("break;").size()) + "), "),
              std::string::npos)
        << shown.err;
    EXPECT_NE(shown.err.find(" tries/s\n"), std::string::npos) << shown.err;
    auto in_place = RunVelk({"reduce", "--in-place", file});
    ASSERT_EQ(in_place.status, 0) << in_place.err;
    EXPECT_EQ(ReadFile(file), "break;");
}

// The options of every command work with velk reduce as with the others.
TEST(ReduceCommand, TakesTheOptionsOfEveryCommand)
{
    auto version = RunVelk({"reduce", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, RunVelk({"--version"}).out);
    auto help = RunVelk({"--color=never", "reduce", "--help"});
    EXPECT_EQ(help.status, 0);
    // With a start position of 0, rfind matches only at the beginning, so this is a test for a
    // prefix.
    EXPECT_EQ(help.out.rfind("Usage: velk reduce [OPTIONS] FILE\n", 0), 0u);
    TempDir dir;
    std::string file = dir.Write("prog.vs", nested("break;"));
    // Here the options stand before the command's name, and reduce has to accept them there too.
    auto before = RunVelk({"--color=always", "-j2", "reduce", file});
    EXPECT_EQ(before.status, 0) << before.err;
    EXPECT_EQ(before.out, "break;");
    auto coloured = RunVelk({"--color=always", "reduce", "--keep=most", file});
    EXPECT_EQ(coloured.err.rfind("\033[0;31mvelk:\033[0m invalid value 'most'", 0), 0u)
        << coloured.err;
}

// Two kinds of refusal are told apart by exit status: 1 when the input cannot be reduced, 2 when
// the command line is wrong, which also points to the help.
TEST(ReduceCommand, RefusesWhatItCannotReduce)
{
    TempDir dir;
    std::string passing = dir.Write("ok.vs", "x = 1;\n");
    auto compiles = RunVelk({"reduce", passing});
    EXPECT_EQ(compiles.status, 1);
    EXPECT_NE(compiles.err.find("is not interesting: the source compiles"), std::string::npos)
        << compiles.err;
    // An empty input has nothing to reduce, whatever would judge it.
    std::string empty = dir.Write("empty.vs", "");
    std::string blank = dir.Write("blank.velk", " \r\n\t\n");
    std::string script = needle_script(dir, "");
    // Run with the built-in judge and then with a script; both must give the same message, so
    // emptiness is reported ahead of any verdict on the input.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"reduce", empty}, {"reduce", "--test", script, empty}}) {
        auto nothing = RunVelk(args);
        EXPECT_EQ(nothing.status, 1);
        EXPECT_EQ(nothing.err, "velk: '" + empty + "' is empty: nothing to reduce\n");
        EXPECT_EQ(nothing.out, "");
    }
    auto spaces = RunVelk({"reduce", blank});
    EXPECT_EQ(spaces.status, 1);
    EXPECT_EQ(spaces.err, "velk: '" + blank + "' holds only white space: nothing to reduce\n");
    // The file has no needle, so grep exits with 1, and velk repeats that status in its message.
    auto no_needle = RunVelk({"reduce", "--test", script, passing});
    EXPECT_EQ(no_needle.status, 1);
    EXPECT_NE(no_needle.err.find("the test exits with status 1 on it"), std::string::npos)
        << no_needle.err;
    // In turn: no file, an unknown keep mode, two destinations at once, zero jobs, and an option
    // that reduce does not take.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"reduce"},
                                                 {"reduce", "--keep=most", passing},
                                                 {"reduce", "--in-place", "-o", dir / "x", passing},
                                                 {"reduce", "-j0", passing},
                                                 {"reduce", "--filter=x", passing}}) {
        auto usage = RunVelk(args);
        EXPECT_EQ(usage.status, 2) << args.back();
        EXPECT_NE(usage.err.find("Try 'velk reduce --help'"), std::string::npos) << usage.err;
    }
}

}  // namespace
