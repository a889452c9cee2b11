// velk compile and velk assemble end to end: listings, --lines, standard
// input, and every way a file can fail.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "cli/command/translate.h"

using namespace velk;

using namespace velk_cli_test;

// Runs the built velk program on files, streams and paths that cannot be opened or replaced, and
// compares its exit status and both output streams with exact text. The table of TranslateCase
// rows drives one parameterized test, which writes each text to a temporary file and passes that
// file last on the command line. The later tests cover what a table row cannot hold: shell
// redirection, odd file names, missing files and a process out of descriptors. Across them, status
// 1 goes with input that cannot be translated and status 2 with a file that cannot be opened or
// written.
struct TranslateCase {
    const char *name;
    const char *command;
    const char *text;
    // Placed between the command and the file.
    std::vector<std::string> options;
    int status;
    // Empty in each row that fails: a listing is printed whole or not at all.
    const char *out;
    const char *err;  // "FILE" stands for the file's path
};

// GoogleTest finds this by the type of its argument and prints the row's name for a failing case,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const TranslateCase &c, std::ostream *os)
{
    *os << c.name;
}

class Translate : public ::testing::TestWithParam<TranslateCase> {};

// Both streams are compared in full, so a stray warning on a successful run fails the row as
// surely as a wrong listing does.
TEST_P(Translate, PrintsTheListingOrSaysWhyNot)
{
    const TranslateCase &c = GetParam();
    TempDir dir;
    std::string file = dir.Write("input", c.text);
    std::vector<std::string> args = {c.command};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file);
    RunResult run = RunVelk(args);
    std::string err = c.err;
    // Replaces every "FILE", as the rows with a hint hold it more than once. Each search starts
    // again from the beginning, so the path put in must not contain that word itself.
    for (size_t at; (at = err.find("FILE")) != std::string::npos;) err.replace(at, 4, file);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, err);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Translate,
    ::testing::Values(
        TranslateCase{"loop",
                      "compile",
                      "i = 0;\nwhile i < 3: i = i + 0.5;\n",
                      {},
                      0,
                      "    PUSHINT 0;\n    ASS \"i\";\n    POP 1;\nL0:\n    PUSHVAR \"i\";\n"
                      "    PUSHINT 3;\n    LSS;\n    JUMPIFNOTANDPOP L1;\n    PUSHVAR \"i\";\n"
                      "    PUSHFLT 0.5;\n    ADD;\n    ASS \"i\";\n    POP 1;\n    JUMP L0;\n"
                      "L1:\n    RETURN 0;\n",
                      ""},
        TranslateCase{"lines",
                      "compile",
                      "x = 'a';\n\n  f(x);\n",
                      {"--lines"},
                      0,
                      "1:5     PUSHSTR \"a\";\n1:1     ASS \"x\";\n1:1     POP 1;\n"
                      "3:5     PUSHVAR \"x\";\n3:3     PUSHVAR \"f\";\n3:4     CALL 1, 1;\n"
                      "3:4     POP 1;\n4:1     RETURN 0;\n",
                      ""},
        TranslateCase{"parse_error",
                      "compile",
                      "x = (1;",
                      {},
                      1,
                      "",
                      "FILE:1:7: Parsing Error :: Missing \")\", after sub-expression.\n"
                      "1 | x = (1;\n"
                      "  |       ^\n"},
        TranslateCase{"compile_error",
                      "compile",
                      "break;",
                      {},
                      1,
                      "",
                      "FILE:1:1: Compilation Error :: Break not inside a loop.\n"
                      "1 | break;\n"
                      "  | ^~~~~\n"},
        TranslateCase{"a_test_case_is_named_one",
                      "compile",
                      "#source\nx = 1;\n#bytecode\nPUSHINT 1;\n",
                      {},
                      1,
                      "",
                      "FILE:4:9: Parsing Error :: Got token \"1\" where \";\" was expected.\n"
                      "4 | PUSHINT 1;\n"
                      "  |         ^\n"
                      "hint: FILE is a test case, read here as plain Velk source; 'velk check "
                      "FILE' runs it\n"},
        TranslateCase{"quote_in_string",
                      "compile",
                      "a = 1;\nsay('he said \"hi\"');\n",
                      {},
                      1,
                      "",
                      "FILE:2:5: Listing Error :: Instruction 3 (PUSHSTR) has a string operand "
                      "holding a double quote, which the bytecode text cannot express\n"
                      "2 | say('he said \"hi\"');\n"
                      "  |     ^~~~~~~~~~~~~~\n"},
        TranslateCase{"float_without_text",
                      "compile",
                      "x = 1.7;",
                      {},
                      1,
                      "",
                      "FILE:1:5: Listing Error :: Instruction 0 (PUSHFLT) has the float operand "
                      "1.7, which no decimal text of the bytecode format reproduces\n"
                      "1 | x = 1.7;\n"
                      "  |     ^~~\n"},
        TranslateCase{"a_test_case_is_named_one_by_assemble",
                      "assemble",
                      "#source\nx = 1;\n#bytecode\nPUSHINT 1;\n",
                      {},
                      1,
                      "",
                      "FILE:1:1: Assemblation Error :: Missing opcode.\n"
                      "1 | #source\n"
                      "  | ^\n"
                      "hint: FILE is a test case, read here as plain bytecode text; 'velk check "
                      "FILE' runs it\n"},
        TranslateCase{"floats_met_again",
                      "compile",
                      "f(0.3, 2.5, 0.3, 2.5);",
                      {},
                      0,
                      "    PUSHFLT 2.5;\n    PUSHFLT 0.2999999999999999;\n    PUSHFLT 2.5;\n"
                      "    PUSHFLT 0.2999999999999999;\n"
                      "    PUSHVAR \"f\";\n    CALL 4, 1;\n    POP 1;\n    RETURN 0;\n",
                      ""},
        TranslateCase{"float_without_text_with_lines",
                      "compile",
                      "x = 0.5;\ny = 1.7;",
                      {"--lines"},
                      1,
                      "",
                      "FILE:2:5: Listing Error :: Instruction 3 (PUSHFLT) has the float operand "
                      "1.7, which no decimal text of the bytecode format reproduces\n"
                      "2 | y = 1.7;\n"
                      "  |     ^~~\n"},
        TranslateCase{"canonical_form",
                      "assemble",
                      "start: PUSHFLT 0.3 ; JUMP start;JUMP 9;\nPUSHSTR \"#x\"",
                      {},
                      0,
                      "L0:\n    PUSHFLT 0.3;\n    JUMP L0;\n    JUMP 9;\n    PUSHSTR \"#x\";\n",
                      ""},
        TranslateCase{"assemble_lines",
                      "assemble",
                      "NOPE;\n  RETURN 0",
                      {"--lines"},
                      0,
                      "1:1     NOPE;\n2:3     RETURN 0;\n",
                      ""},
        TranslateCase{"assembly_error",
                      "assemble",
                      "PUSHINT 1 POP 1",
                      {},
                      1,
                      "",
                      "FILE:1:11: Assemblation Error :: Unexpected character 'P' (',' or ';' were "
                      "expected).\n"
                      "1 | PUSHINT 1 POP 1\n"
                      "  |           ^\n"},
        TranslateCase{"builder_error_is_internal",
                      "assemble",
                      "ADD 1",
                      {},
                      1,
                      "",
                      "FILE:1:1: Internal Error :: Instruction ADD expects 0 operands, but 1 "
                      "were provided.\n"
                      "1 | ADD 1\n"
                      "  | ^~~\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Translate, ReadsStandardInputForADash)
{
    TempDir dir;
    std::string file = dir.Write("in.velk", "x;");
    // The redirection needs a shell. The program's path goes into the script unquoted, so it must
    // hold no blank or other character special to the shell.
    RunResult run = velk_test::RunProgram(
        "/bin/sh", {"sh", "-c", std::string(VELK_CLI_BINARY) + " compile - < " + file});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "    PUSHVAR \"x\";\n    POP 1;\n    RETURN 0;\n");
    // The error case shows that a stream is named <stdin> in the place where a file's path would
    // stand, with line and column counted as for a file.
    RunResult bad = velk_test::RunProgram(
        "/bin/sh", {"sh", "-c", "echo 'x = ;' | " + std::string(VELK_CLI_BINARY) + " compile -"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err,
              "<stdin>:1:5: Internal Error :: Unexpected token \";\" where a primary expression "
              "was expected.\n"
              "1 | x = ;\n"
              "  |     ^\n");
}

// A test case read from standard input or a pipe is no FILE that velk
// check could be given: the hint says to save it first.
TEST(Translate, ATestCaseFromAStreamIsToBeSavedForCheck)
{
    TempDir dir;
    std::string file = dir.Write("case.velk", "#source\nx;\n#bytecode\nPUSHVAR \"x\";\n");
    for (const char *command : {"compile", "assemble"}) {
        // The second form is process substitution, which gives the program a path to a pipe
        // instead of a dash. A plain sh need not know it, hence bash below.
        for (const std::string &input : {" - < " + file, " <(cat " + file + ")"}) {
            RunResult run = velk_test::RunProgram(
                "/bin/bash", {"bash", "-c", std::string(VELK_CLI_BINARY) + " " + command + input});
            // The hint names the kind of text the command took the file for, so the expected words
            // depend on the command.
            std::string reading =
                std::string(command) == "compile" ? "plain Velk source" : "plain bytecode text";
            EXPECT_NE(run.err.find(" is a test case, read here as " + reading +
                                   "; 'velk check' runs it once saved in a file\n"),
                      std::string::npos)
                << command << input << ": " << run.err;
            // A hint built like the one for files would offer <stdin> as an operand, which a shell
            // would read as a redirection.
            EXPECT_EQ(run.err.find("'velk check <stdin>'"), std::string::npos) << run.err;
        }
    }
}

// The hint's command runs the case as it stands, whatever the file's name
// holds: a blank, quotes, a dollar sign, a leading dash.
TEST(Translate, TheTestCaseHintGivesACommandThatRunsTheCase)
{
    TempDir dir;
    const std::string velk = VELK_CLI_BINARY;
    // Each name is hard for a shell or an option parser in its own way. The last one joins a
    // single quote, a variable, double quotes, blanks and a backslash.
    for (const char *name : {"plain.velk", "a b.velk", "-x.velk", "it's $HOME \"q\" \\.velk"}) {
        dir.Write(name, "#source\nx;\n#bytecode\nPUSHVAR \"x\"; POP 1; RETURN 0\n");
        // Folder, program and name travel as $1, $2 and $3, so the script needs no quoting of its
        // own for them. The "--" makes "-x.velk" an operand of compile and not an option.
        RunResult run = velk_test::RunProgram(
            "/bin/sh",
            {"sh", "-c", "cd \"$1\" && \"$2\" compile -- \"$3\"", "sh", dir.path(), velk, name});
        const std::string start = "; 'velk check ";
        // The text between these two marks is what the hint tells the user to type after "velk
        // check", with any quoting it carries.
        size_t from = run.err.find(start);
        size_t to = run.err.find("' runs it\n");
        // Guards the substr below: with a mark absent or the two in the wrong order, the computed
        // length would be meaningless.
        ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to)
            << name << ": " << run.err;
        std::string operands = run.err.substr(from + start.size(), to - from - start.size());
        // Here the operands are pasted into the script on purpose, so that the shell parses them
        // as it would a typed command. Quoting that fails to protect the name gives another file
        // or a syntax error, and the check does not pass.
        RunResult check = velk_test::RunProgram(
            "/bin/sh", {"sh", "-c", "cd \"$1\" && \"$2\" check --color=never " + operands, "sh",
                        dir.path(), velk});
        EXPECT_EQ(check.status, 0) << name << ": " << operands << "\n" << check.out << check.err;
        // Status 0 alone would not show that the one case was found and run.
        EXPECT_NE(check.out.find("1 case: 1 passed"), std::string::npos)
            << name << ": " << operands;
        unlink((dir.path() + "/" + name).c_str());
    }
}

// An output that cannot be written is said alike by velk new and velk
// reduce, in the words of the safe write, which name the file.
TEST(Translate, AnOutputThatCannotBeWrittenIsSaidAlike)
{
    TempDir dir;
    // The source has a parse error, which gives "new --expect-error" an error to expect and
    // "reduce" a failure to work on, so both get as far as writing.
    std::string source = dir.Write("bad.vs", "x = (1;\n");
    std::string folder = dir.path() + "/folder";
    // An existing folder as the output path makes the replacement fail for any user, root
    // included, which removing write permission would not.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // The first element spells out its type because the loop cannot deduce one from nested braces
    // alone.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"new", "--expect-error", "-o", folder, source},
          {"reduce", "-o", folder, source}}) {
        RunResult run = RunVelk(args);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_EQ(run.err, "velk: cannot replace '" + folder + "' (Is a directory)\n") << args[0];
    }
}

// Every command that reads one FILE says that it cannot be opened in the
// words and the form velk check says it of a SUITE.
TEST(Translate, AMissingFileIsAnErrorOfTheToolNotOfTheProgram)
{
    // The rows with options matter as much as the plain ones: each option may lead to another way
    // of loading the file, and all must end in the same message and status.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"compile", "/nonexistent.velk"},
          {"assemble", "/nonexistent.velk"},
          {"new", "/nonexistent.velk"},
          {"new", "--expect-error", "/nonexistent.velk"},
          {"reduce", "/nonexistent.velk"},
          {"reduce", "--in-place", "/nonexistent.velk"},
          {"reduce", "--test=true", "/nonexistent.velk"}}) {
        RunResult run = RunVelk(args);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "velk: cannot open '/nonexistent.velk' (No such file or directory)\n")
            << args[0] << " " << args[1];
    }
    // A missing parent folder gives the same system error as a missing file, so the wording stays
    // the same and names the full path.
    RunResult folder = RunVelk({"compile", "/nonexistent/x.velk"});
    EXPECT_EQ(folder.err, "velk: cannot open '/nonexistent/x.velk' (No such file or directory)\n");
    // The reference for the wording: check is given the same missing path as a suite.
    RunResult suite = RunVelk({"check", "/nonexistent.velk"});
    EXPECT_EQ(suite.err, "velk: cannot open '/nonexistent.velk' (No such file or directory)\n");
}

// A pipe that cannot be opened (here: no descriptor is left) is said in
// the words of every file that cannot be opened.
TEST(Translate, APipeThatCannotBeOpenedIsSaidAsAnyFile)
{
    // The descriptor limit holds for a whole process, so the load runs in a forked child, and the
    // test process keeps its own limit. A failed expectation in the child would not be counted by
    // the parent, so the child sends the message back through a pipe and the parent compares it.
    TempDir dir;
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << strerror(errno);
    int answer[2];
    ASSERT_EQ(pipe(answer), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Were the pipe opened after all, it would wait for a writer: the
        // alarm ends the child then, and the test fails instead of hanging.
        alarm(20);
        // The child may open no descriptor past those it has.
        int next = dup(0);
        // dup returned the lowest free number, so all descriptors below it are in use. The limit
        // is one more than the highest number allowed: if next is 5, only 0 to 4 may exist, all
        // are taken, and the next open fails with "Too many open files".
        if (next >= 0) close(next);
        rlimit limit = {static_cast<rlim_t>(next), static_cast<rlim_t>(next)};
        // Stays as it is when the limit cannot be set, so a failed setup shows in the final
        // comparison and is not taken for a result.
        std::string message = "no limit";
        if (next >= 0 && setrlimit(RLIMIT_NOFILE, &limit) == 0) {
            Error error;
            Error_Init(&error);
            // Called directly and not through the program, because starting a program under this
            // limit could fail before it reached the pipe.
            Source *source = Translate_Load(fifo.c_str(), &error);
            message = source == nullptr ? error.message : "loaded";
        }
        // The limit stops new descriptors only, so the pipe that is already open can still be
        // written.
        ssize_t written = write(answer[1], message.data(), message.size());
        // _exit skips destructors and exit handlers, so the child neither destroys its copy of
        // dir, which the parent still uses, nor goes on into the remaining tests.
        _exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
    }
    // The parent must give up its own writing end before it reads. While any writer is open, read
    // waits for more and never returns 0, and the loop below would not end.
    close(answer[1]);
    std::string message;
    char buffer[256];
    // Reads until the child's end closes, as one read may return only part of the message.
    for (ssize_t n; (n = read(answer[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<size_t>(n));
    close(answer[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child ended by the alarm did not exit normally, so WIFEXITED is false and the test fails
    // here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(message, "cannot open '" + fifo + "' (Too many open files)");
}

TEST(Translate, HelpAndVersionGoToStandardOutput)
{
    RunResult help = RunVelk({"compile", "--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the very start, so this tests a prefix and leaves
    // the rest of the help free to change.
    EXPECT_EQ(help.out.rfind("Usage: velk compile [OPTIONS] FILE\n", 0), 0u);
    RunResult version = RunVelk({"--version"});
    EXPECT_EQ(version.status, 0);
    // Only the prefix is fixed, so a new version number does not break the test.
    EXPECT_EQ(version.out.rfind("velk ", 0), 0u);
    EXPECT_EQ(version.err, "");
}
