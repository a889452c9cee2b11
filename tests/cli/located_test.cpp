// Located diagnostics end to end: each stage's failure as velk check,
// velk compile and velk assemble print it, with its FILE:LINE:COL, the line
// and the caret, and the hint of each pitfall.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"

using namespace velk;

using namespace velk_cli_test;

namespace {

// One failing input with the exact report it must give. The same row type serves both suites
// below: Stages covers where a failure is placed, Hints covers the advice printed under the caret.
// There is no field for the exit status because each row must fail.
struct LocatedCase {
    // Becomes the last part of the test's name through the lambda that ends each suite, so it may
    // hold only letters, digits and underscores and must be unique within its suite.
    const char *name;
    // Goes to velk unchanged as its first argument and also selects which stream the test reads.
    // Anything but "check" takes the standard error branch.
    const char *command;  // "check", "compile" or "assemble"
    std::string file;     // the file's text
    // The placeholder is "F:" with its colon, because the temporary path is known only at run
    // time. Check rows are indented by four spaces, since the report sits under a result line; the
    // other commands print theirs flush left.
    std::string shown;    // check: standard output; else standard error ("F" for the path)
};

class Located : public ::testing::TestWithParam<LocatedCase> {};

// Compares whole outputs rather than searching in them, so an extra line, a shifted caret or a
// missing hint fails the row.
TEST_P(Located, NamesThePlaceInTheFile)
{
    const LocatedCase &c = GetParam();
    TempDir dir;
    std::string path = dir.Write("t.velk", c.file);
    RunResult run = RunVelk({c.command, path});
    // A case that aborts under check and a plain compile or assemble failure all end with the same
    // status.
    EXPECT_EQ(run.status, 1);
    // Copied into a std::string so that the comparison below looks at the text; == on the two char
    // pointers would compare addresses.
    std::string command = c.command;
    if (command == "check") {
        // The expected text is the result line, the located report and the summary. The report
        // already ends its last line, so the newline before "1 case" makes the blank line between
        // them. An input that fails with no annotation counts as aborted, not as failed.
        EXPECT_EQ(run.out, "ABORT " + path + "\n" + Replaced(c.shown, "F:", path + ":") +
                               "\n1 case: 0 passed, 0 failed, 1 aborted\n");
        // Under check the diagnostic is part of the result, so nothing may leak to standard error.
        EXPECT_EQ(run.err, "");
    } else {
        // For compile and assemble, standard output is kept for the product, and a failure must
        // leave it empty.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, Replaced(c.shown, "F:", path + ":"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stages, Located,
    ::testing::Values(
        LocatedCase{"parse", "check", "#source\nx = 1;\ny = (x + 2;\n#bytecode\nRETURN 0\n",
                    "    F:3:11: Parsing Error :: Missing \")\", after sub-expression.\n"
                    "    3 | y = (x + 2;\n"
                    "      |           ^\n"
                    "    hint: to expect this diagnostic, empty #bytecode and end line 3 with: #~ "
                    "Parsing Error :: Missing \")\", after sub-expression.\n"},
        LocatedCase{"compile_span_bytecode_first", "check",
                    "#bytecode\nRETURN 0\n\n#source\nx = 1;\n  break;\n",
                    "    F:6:3: Compilation Error :: Break not inside a loop.\n"
                    "    6 |   break;\n"
                    "      |   ^~~~~\n"
                    "    hint: to expect this diagnostic, empty #bytecode and end line 6 with: #~ "
                    "Compilation Error :: Break not inside a loop.\n"},
        LocatedCase{"assemble", "check",
                    "#source\nx = 1;\n#bytecode\nPUSHINT 1;\nASS \"x\";\nPOP 1 2;\nRETURN 0\n",
                    "    F:6:7: Assemblation Error :: Unexpected character '2' (',' or ';' were "
                    "expected).\n"
                    "    6 | POP 1 2;\n"
                    "      |       ^\n"
                    "    hint: to expect this diagnostic, end line 6 with: #~ Assemblation Error "
                    ":: Unexpected character '2' (',' or ';' were expected).\n"},
        LocatedCase{"split", "check", "#source\nx = 1;\n",
                    "    F:2:7: Error :: Missing #bytecode directive.\n"
                    "    2 | x = 1;\n"
                    "      |       ^\n"},
        LocatedCase{"crlf", "check",
                    "#source\r\nx = 1;\r\ny = (x + 2;\r\n#bytecode\r\nRETURN 0\r\n",
                    "    F:3:11: Parsing Error :: Missing \")\", after sub-expression.\n"
                    "    3 | y = (x + 2;\n"
                    "      |           ^\n"
                    "    hint: to expect this diagnostic, empty #bytecode and end line 3 with: #~ "
                    "Parsing Error :: Missing \")\", after sub-expression.\n"},
        LocatedCase{"tabs", "check", "#source\nwhile x:\n\t\ty = (x\t+ 2;\n#bytecode\n",
                    "    F:3:13: Parsing Error :: Missing \")\", after sub-expression.\n"
                    "    3 | \t\ty = (x\t+ 2;\n"
                    "      | \t\t      \t   ^\n"
                    "    hint: to expect this diagnostic, end line 3 with: #~ Parsing Error :: "
                    "Missing \")\", after sub-expression.\n"},
        LocatedCase{"out_of_text", "check", "#source\nx = (1 + 2\n\n#bytecode\nRETURN 0\n",
                    "    F:2:11: Parsing Error :: Source ended before \")\", after "
                    "sub-expression.\n"
                    "    2 | x = (1 + 2\n"
                    "      |           ^\n"
                    "    hint: to expect this diagnostic, empty #bytecode and end line 2 with: #~ "
                    "Parsing Error :: Source ended before \")\", after "
                    "sub-expression.\n"},
        LocatedCase{"compile_command", "compile", "x = 1;\nif x: y = ;\n",
                    "F:2:11: Internal Error :: Unexpected token \";\" where a primary expression "
                    "was expected.\n"
                    "2 | if x: y = ;\n"
                    "  |           ^\n"},
        LocatedCase{"assemble_command", "assemble", "PUSHINT 1;\nJUMP nowhere;\nRETURN 0\n",
                    "F:3:9: Assemblation Error :: 1 unresolved labels.\n"
                    "3 | RETURN 0\n"
                    "  |         ^\n"}),
    [](const ::testing::TestParamInfo<LocatedCase> &info) { return std::string(info.param.name); });

// Each pitfall of the README, through the command that meets it.
INSTANTIATE_TEST_SUITE_P(
    Hints, Located,
    ::testing::Values(
        LocatedCase{"bang", "compile", "x = !ready;\n",
                    "F:1:5: Internal Error :: Unexpected token \"!\" where a primary expression "
                    "was expected.\n"
                    "1 | x = !ready;\n"
                    "  |     ^\n"
                    "hint: Velk has no `!` operator: write `not ready`\n"},
        LocatedCase{"bare_return", "compile", "fun f() {\n    return;\n}\n",
                    "F:2:11: Internal Error :: Unexpected token \";\" where a primary expression "
                    "was expected.\n"
                    "2 |     return;\n"
                    "  |           ^\n"
                    "hint: `return` always needs a value: write `return none;`\n"},
        LocatedCase{"glued_operators", "compile", "b = a!=-1;\n",
                    "F:1:6: Parsing Error :: Got token \"!\" where \";\" was expected.\n"
                    "1 | b = a!=-1;\n"
                    "  |      ^\n"
                    "hint: operator characters written together form one operator: write `!= -` "
                    "with a space\n"},
        LocatedCase{"map_statement", "compile", "{k: v};\n",
                    "F:1:3: Parsing Error :: Got token \":\" where \";\" was expected.\n"
                    "1 | {k: v};\n"
                    "  |   ^\n"
                    "hint: a statement that starts with `{` is a block: put a map literal used "
                    "as a statement in parentheses, `({k: v});`\n"},
        LocatedCase{"lowercase_opcode", "assemble", "PUSHINT 1;\npop 1;\n",
                    "F:2:1: Assemblation Error :: Opcode pop doesn't exist.\n"
                    "2 | pop 1;\n"
                    "  | ^~~\n"
                    "hint: opcodes are written in capitals: `POP`\n"},
        LocatedCase{"negative_integer", "assemble", "PUSHINT -1;\n",
                    "F:1:9: Assemblation Error :: Unexpected character '-'.\n"
                    "1 | PUSHINT -1;\n"
                    "  |         ^\n"
                    "hint: the bytecode has no negative numbers: the compiler emits `-1` as "
                    "`PUSHINT 1; NEG`\n"},
        LocatedCase{"bytecode_comment", "assemble", "PUSHINT 1; # one\nRETURN 0\n",
                    "F:1:12: Assemblation Error :: Missing opcode.\n"
                    "1 | PUSHINT 1; # one\n"
                    "  |            ^\n"
                    "hint: the bytecode has no comments: keep notes in the #source section, where "
                    "`#` starts a comment\n"},
        LocatedCase{"byte_order_mark", "check", "\xEF\xBB\xBF#source\nx;\n#bytecode\n",
                    "    F:1:1: Error :: Expected a directive at offset 0\n"
                    "    1 | \xEF\xBB\xBF#source\n"
                    "      | ^\n"
                    "    hint: the file starts with a UTF-8 byte-order mark, and only white space "
                    "may come before the first directive: save the file without it\n"},
        LocatedCase{"line_before_directive", "check", "# about\n#source\nx;\n#bytecode\n",
                    "    F:1:1: Error :: Expected a directive at offset 0\n"
                    "    1 | # about\n"
                    "      | ^~~~~~~\n"
                    "    hint: only white space may come before the first directive: move this `#` "
                    "line into the #source section, where it is a comment\n"}),
    [](const ::testing::TestParamInfo<LocatedCase> &info) { return std::string(info.param.name); });

}  // namespace
