// Fuzz target: the case pipeline (split, compile, assemble, compare) on one
// test-case file, with these properties checked on top:
// - the record is consistent: the stage reached, the verdict, the report and
//   the executables agree, and a reported position lies inside the text of
//   the stage that made it;
// - the verdict is the one the library's stages call for, run one by one;
// - velk-test's printer gives the record's verdict;
// - a case whose #bytecode section is the compiler's own output for its
//   #source section, rendered by the disassembler, never fails: it passes.
#include <cstdint>
#include <cstring>
#include <string>

#include "velk/assembler/assemble.h"
#include "velk/common/equiv.h"
#include "fuzz_support.h"
#include "test/case_pipeline.h"
#include "test/runner.h"

using namespace velk;

namespace {

// Whether a directive occurrence begins anywhere in text: the splitter
// would end a section there.
bool holds_directive(const std::string &text)
{
    for (size_t p = text.find('#'); p != std::string::npos; p = text.find('#', p + 1))
        if (startsWithDirective(text.data() + p, text.size() - p)) return true;
    return false;
}

// The text a failing stage was reading, for its reported position.
Source *text_of_stage(const CaseResult &r)
{
    switch (r.stage) {
        case CaseStage_COMPILE:
            return r.source;
        case CaseStage_ASSEMBLE:
            return r.bytecode;
        default:
            return r.file;
    }
}

void check_record(const CaseResult &r)
{
    FUZZ_CHECK(r.file != nullptr);
    FUZZ_CHECK((r.verdict == TEST_ABORTED) == r.error.occurred);
    FUZZ_CHECK((r.verdict == TEST_ABORTED) == (r.stage != CaseStage_COMPARE));
    FUZZ_CHECK((r.source != nullptr) == (r.stage >= CaseStage_COMPILE));
    FUZZ_CHECK((r.bytecode != nullptr) == (r.stage >= CaseStage_COMPILE));
    FUZZ_CHECK((r.compiled != nullptr) == (r.stage >= CaseStage_ASSEMBLE));
    FUZZ_CHECK((r.assembled != nullptr) == (r.stage == CaseStage_COMPARE));
    FUZZ_CHECK((r.compile_step != CompileStep_NONE) ==
               (r.stage == CaseStage_COMPILE && r.verdict == TEST_ABORTED));
    if (r.stage >= CaseStage_COMPILE) {
        const TestCaseSections &s = r.sections;
        size_t size = static_cast<size_t>(Source_GetSize(r.file));
        FUZZ_CHECK(s.source_offset + s.source_length <= size);
        FUZZ_CHECK(s.bytecode_offset + s.bytecode_length <= size);
        FUZZ_CHECK(static_cast<size_t>(Source_GetSize(r.source)) == s.source_length);
        FUZZ_CHECK(static_cast<size_t>(Source_GetSize(r.bytecode)) == s.bytecode_length);
        // A section's copy holds its bytes up to the first zero byte.
        const char *in_file = Source_GetBody(r.file) + s.source_offset;
        size_t copied = strnlen(in_file, s.source_length);
        FUZZ_CHECK(memcmp(Source_GetBody(r.source), in_file, copied) == 0);
    }
    if (r.verdict == TEST_ABORTED) {
        FuzzCheckReported(r.error);
        if (Error_HasPosition(&r.error)) {
            FUZZ_CHECK(r.error.pos_length >= 0);
            FUZZ_CHECK(r.error.pos_offset + r.error.pos_length <= Source_GetSize(text_of_stage(r)));
        }
    }
    if (r.verdict == TEST_FAILED && r.log != nullptr) {
        FUZZ_CHECK(strlen(r.log) == r.log_length);
        FUZZ_CHECK(r.log_length > 0);
    }
    if (r.verdict != TEST_FAILED) FUZZ_CHECK(r.log == nullptr);
}

// Assembles a section without the pipeline; null on failure.
Executable *assemble_section(Source *section)
{
    Error error;
    Error_Init(&error);
    Executable *exe = assemble(section, &error);
    if (exe == nullptr) FuzzCheckReported(error);
    Error_Free(&error);
    return exe;
}

// The verdict that the library's stages, run one by one, call for.
TestResult expected_verdict(Source *file)
{
    Error error;
    Error_Init(&error);
    TestCaseSections sections;
    TestCase testcase;
    bool split = splitTestCaseText(Source_GetBody(file), static_cast<size_t>(Source_GetSize(file)),
                                   &sections, &error) &&
                 copyTestCaseSections(Source_GetBody(file), sections, &testcase, &error);
    Error_Free(&error);
    if (!split) return TEST_ABORTED;
    TestResult verdict = TEST_ABORTED;
    Executable *compiled = compile_source(testcase.source, nullptr, &error);
    Error_Free(&error);
    Executable *assembled = compiled != nullptr ? assemble_section(testcase.bytecode) : nullptr;
    if (assembled != nullptr)
        verdict = Executable_Equiv(compiled, assembled, nullptr, "") ? TEST_PASSED : TEST_FAILED;
    if (compiled != nullptr) Executable_Free(compiled);
    if (assembled != nullptr) Executable_Free(assembled);
    Source_Free(testcase.source);
    Source_Free(testcase.bytecode);
    return verdict;
}

// The compiled program, rendered as bytecode text, assembles back into an
// equivalent program; and the test case made of the source section and that
// text passes.
void check_own_output(Source *source_section, Executable *compiled)
{
    std::string text;
    if (!FuzzRender(compiled, &text)) {
        FUZZ_CHECK(FuzzMayRefuseRendering(compiled));
        return;
    }
    Source *bytecode = FuzzSource(BYTECODE_SECTION_NAME,
                                  reinterpret_cast<const uint8_t *>(text.data()), text.size());
    Executable *again = assemble_section(bytecode);
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(Executable_Equiv(compiled, again, nullptr, ""));
    Executable_Free(again);
    Source_Free(bytecode);

    if (holds_directive(text)) return;
    std::string file = "#source\n";
    file.append(Source_GetBody(source_section),
                static_cast<size_t>(Source_GetSize(source_section)));
    file += "\n#bytecode\n";
    file += text;
    Source *own_case = FuzzSource("<own-output case>",
                                  reinterpret_cast<const uint8_t *>(file.data()), file.size());
    CaseResult own;
    CasePipeline_RunSource(own_case, &own);
    FUZZ_CHECK(own.verdict == TEST_PASSED);
    CaseResult_Release(&own);
    Source_Free(own_case);
}

// One input.
void fuzz_one(const uint8_t *data, size_t size)
{
    Source *file = FuzzSource("<fuzz>", data, size);
    CaseResult result;
    CasePipeline_RunSource(file, &result);
    check_record(result);
    FUZZ_CHECK(result.verdict == expected_verdict(file));
    FUZZ_CHECK(runTestSource(file) == result.verdict);
    if (result.compiled != nullptr) check_own_output(result.source, result.compiled);
    CaseResult_Release(&result);
    Source_Free(file);
}

}  // namespace

VELK_FUZZ_TARGET(fuzz_one)
