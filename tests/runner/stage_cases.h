/*
 * Builds a table that pairs whole test-case texts with the result code and exact standard error
 * each must give. Most rows join a source text and its expected assembly through TestCaseText; the
 * split_ rows spell the file out, because they need missing, repeated or misplaced directives.
 * LogLine and ErrorLine turn the bare message into the full line, so a row states only the heading
 * and the words.
 */
#pragma once
// One test-case file for every way a test can end: passed, each kind of
// failed comparison, each splitter message and each stage's error heading.
// The same table is run in process (runTestSource) and as files of one suite
// through the built velk-test.
#include <string>
#include <vector>

#include "runner_harness.h"

// The fields go together: result 0 has an empty err, 1 (a failed comparison) has a LogLine, and 2
// (the test could not be carried out) has an ErrorLine.
struct StageCase {
    // Used as the gtest parameter name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    std::string text;  // the whole test-case file
    int result;        // TestResult
    std::string err;   // everything the test writes to standard error
};

// Lets gtest show a failing row by its name instead of dumping the bytes of the struct.
inline std::ostream &operator<<(std::ostream &os, const StageCase &c)
{
    return os << c.name;
}

inline std::vector<StageCase> StageCases()
{
    using velk_test::ErrorLine;
    using velk_test::LogLine;
    using velk_test::TestCaseText;
    // In the comparison messages the compiled value comes first and the expected one second:
    // source "x = 1;" against PUSHINT 2 gives (1 != 2). "x;" compiles to PUSHVAR, POP, RETURN, so
    // a third instruction POP differs at index 2, while leaving the third out gives different
    // sizes.
    return {
        {"passed", TestCaseText("x = 1;", "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0"), 0, ""},
        {"passed_with_labels",
         TestCaseText("while i < 3: i = i + 1;",
                      "top: PUSHVAR \"i\"; PUSHINT 3; LSS; JUMPIFNOTANDPOP end; PUSHVAR \"i\"; "
                      "PUSHINT 1; ADD; ASS \"i\"; POP 1; JUMP top; end: RETURN 0"),
         0, ""},
        {"failed_integer_operand", TestCaseText("x = 1;", "PUSHINT 2; ASS \"x\"; POP 1; RETURN 0"),
         1,
         LogLine("PUSHINT Instructions (at index 0) have different integer operands (at index 0) "
                 "(1 != 2)")},
        {"failed_string_operand",
         TestCaseText("x = 'a';", "PUSHSTR \"b\"; ASS \"x\"; POP 1; RETURN 0"), 1,
         LogLine("PUSHSTR Instructions (at index 0) have different string operands (at index 0) "
                 "(\"a\" != \"b\")")},
        {"failed_opcode", TestCaseText("x;", "PUSHVAR \"x\"; POP 1; POP 1"), 1,
         LogLine("Instructions at index 2 have different opcodes (\"RETURN\" != \"POP\")")},
        {"failed_sizes", TestCaseText("x;", "PUSHVAR \"x\"; POP 1"), 1,
         LogLine("Executables have different sizes")},
        {"split_empty", "", 2,
         ErrorLine("Error", "Missing both #source and #bytecode directives.")},
        {"split_text_first", "  x\n#source\n#bytecode\n", 2,
         ErrorLine("Error", "Expected a directive at offset 2")},
        {"split_no_source", "#bytecode\nRETURN 0\n", 2,
         ErrorLine("Error", "Missing #source directive.")},
        {"split_no_bytecode", "#source\nx;\n", 2,
         ErrorLine("Error", "Missing #bytecode directive.")},
        {"split_source_twice", "#source\nx;\n#source\n#bytecode\n", 2,
         ErrorLine("Error", "#source directive specified twice.")},
        {"split_bytecode_twice", "#bytecode\n#source\n#bytecode\n", 2,
         ErrorLine("Error", "#bytecode directive specified twice.")},
        {"parse_error", TestCaseText("x = 1", "RETURN 0"), 2,
         ErrorLine("Parsing Error",
                   "Source ended right after an expression, where a ';' was expected.")},
        {"parse_internal", TestCaseText("x = 9223372036854775808;", "RETURN 0"), 2,
         ErrorLine("Internal Error", "Integer is too big.")},
        {"compile_error", TestCaseText("break;", "RETURN 0"), 2,
         ErrorLine("Compilation Error", "Break not inside a loop.")},
        {"assembly_error", TestCaseText("x;", "PUSHVAR \"x\"; POP 1; FOO"), 2,
         ErrorLine("Assemblation Error", "Opcode FOO doesn't exist.")},
        {"assembly_internal", TestCaseText("x = 1;", "PUSHINT 1.5; ASS \"x\"; POP 1; RETURN 0"), 2,
         ErrorLine("Internal Error",
                   "Instruction PUSHINT expects an int as operand 0, but a float was provided "
                   "instead.")},
    };
}
