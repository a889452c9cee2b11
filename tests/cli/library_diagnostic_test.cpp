// The library's located diagnostics give, byte for byte, the text velk
// prints for the same failure: each row runs the real stage on a text
// through velk's pipeline (and its renderer) and through the library's C++
// face, and the two renderings must agree, with and without colour.
#include <gtest/gtest.h>

#include <string>

#include "cli/model/case_model.h"
#include "cli/model/pipeline.h"
#include "cli/view/diagnostic.h"
#include "velk/velk.hpp"

#include "bytecode.h"

using namespace velk;

namespace {

struct SameTextCase {
    const char *name;
    bool assemble;     // the stage: the assembler, else the compiler
    std::string text;  // what it reads
};

void PrintTo(const SameTextCase &c, std::ostream *os)
{
    *os << c.name;
}

class LibraryDiagnostic : public ::testing::TestWithParam<SameTextCase> {};

TEST_P(LibraryDiagnostic, RendersWhatVelkRenders)
{
    const SameTextCase &c = GetParam();
    Source *source = SourceOf(c.text);
    cli::StageFailure failure;
    Executable *exe =
        (c.assemble ? cli::Pipeline_Assemble : cli::Pipeline_Compile)(source, &failure);
    Source_Free(source);
    ASSERT_EQ(exe, nullptr) << "the text must be refused";
    cli::CaseModel model;
    cli::CaseModel_BuildPlain(c.text, !c.assemble, nullptr, &model);
    cli::Diagnostic velk_own = cli::Diagnostic_OfFailure(failure, model);

    Result<Program> result =
        c.assemble ? AssembleText(c.text, "t.velk") : CompileText(c.text, "t.velk");
    ASSERT_FALSE(result.ok());
    const Diagnosis &diagnosis = result.diagnosis();
    EXPECT_EQ(diagnosis.heading(), velk_own.heading);
    EXPECT_EQ(diagnosis.message(), velk_own.message);
    for (bool colour : {false, true}) {
        for (std::string_view indent : {"", "    "}) {
            EXPECT_EQ(diagnosis.render(colour, indent),
                      cli::Diagnostic_Render(model, "t.velk", velk_own, indent, colour))
                << "colour " << colour << ", indent \"" << indent << "\"";
        }
    }
}

const std::string WIDE(130, 'b');

INSTANTIATE_TEST_SUITE_P(
    Stages, LibraryDiagnostic,
    ::testing::Values(
        SameTextCase{"missing_paren", false, "x = 1;\ny = (2;\n"},
        SameTextCase{"span_of_a_token", false, "foo = bar baz;\n"},
        SameTextCase{"generator_refusal", false, "break;\n"},
        SameTextCase{"crlf_lines", false, "x = 1;\r\ny = (2;\r\n"},
        SameTextCase{"tabs_repeated", false, "\tif x:\t\ty = ;\n"},
        SameTextCase{"ran_out_of_text", false, "x = (1 + 2\n\n# a note\n\n"},
        SameTextCase{"ran_out_after_a_string_with_a_hash", false, "x = (\"# not a note\"\n\n"},
        SameTextCase{"open_string_at_the_end", false, "x = \"abc\n\n"},
        SameTextCase{"lone_cr_lines", false, "x = 1;\ry = (2;\rz = 3;\r"},
        SameTextCase{"comment_hides_lines", false, "x = 1; # note\ry = 2;\rz = 3;\nw = (4;\n"},
        SameTextCase{"comment_hides_one_line", false, "# note\rx = 1;\ny = ;\n"},
        SameTextCase{"nul_in_a_token", false, std::string("s = a\0b c;\n", 11)},
        SameTextCase{"escape_byte", false, "s = \"a\x1b\" c;\n"},
        SameTextCase{"utf8_before_the_place", false, "s = \"\xc3\xa9t\xc3\xa9\" ?;\n"},
        SameTextCase{"long_line_cut_around_caret", false, "x = " + WIDE + " ? " + WIDE + ";\n"},
        SameTextCase{"long_line_with_utf8_at_the_cut", false,
                     "s = \"" + std::string(60, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9" +
                         std::string(40, 'c') + "\" ?" + std::string(80, 'd') + "\n"},
        SameTextCase{"hint_bang", false, "x = !ready;\n"},
        SameTextCase{"hint_glued_operators", false, "if a==-1: b;\n"},
        SameTextCase{"hint_map_statement", false, "{k: v};\n"},
        SameTextCase{"hint_bare_return", false, "fun f() { return; }\n"},
        SameTextCase{"assembler_unknown_character", true, "PUSHINT 1;\n  ASS x;\n"},
        SameTextCase{"hint_lowercase_opcode", true, "pushint 1; RETURN 0"},
        SameTextCase{"hint_negative_number", true, "PUSHINT -1; RETURN 0"},
        SameTextCase{"hint_bytecode_comment", true, "# push\nPUSHINT 1"},
        SameTextCase{"assembler_ran_out", true, "PUSHINT"},
        SameTextCase{"assembler_ran_out_before_a_hash_line", true, "PUSHINT\n# note\n"}),
    [](const ::testing::TestParamInfo<SameTextCase> &info) {
        return std::string(info.param.name);
    });

}  // namespace
