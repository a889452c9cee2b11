// Fuzz target: the whole per-test pipeline (split, build, assemble, compare)
// on one test-case file, with two properties checked on top:
// - the runner's verdict is the one its stages call for: aborted when a
//   stage fails, else passed exactly when the two programs are equivalent;
// - a case whose #bytecode section is the compiler's own output for its
//   #source section, rendered by the disassembler, never fails: it passes.
#include <cstdint>
#include <cstring>
#include <string>

#include "assembler/assemble.h"
#include "common/equiv.h"
#include "fuzz_support.h"
#include "test/runner.h"
#include "test/testcase.h"

namespace {

// Assembles a section as the runner does, without printing; null on failure.
Executable *assemble_section(Source *section)
{
    Error error;
    Error_Init(&error);
    Executable *exe = assemble(section, &error);
    if (exe == nullptr) FuzzCheckReported(error);
    Error_Free(&error);
    return exe;
}

// Whether a directive occurrence begins anywhere in text: the splitter
// would end a section there.
bool holds_directive(const std::string &text)
{
    for (size_t p = text.find('#'); p != std::string::npos; p = text.find('#', p + 1))
        if (startsWithDirective(text.data() + p, text.size() - p)) return true;
    return false;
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
    Error error;
    Error_Init(&error);
    Source *bytecode =
        Source_FromString("<output>", text.data(), static_cast<int>(text.size()), &error);
    FUZZ_CHECK(bytecode != nullptr);
    Executable *again = assemble_section(bytecode);
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(Executable_Equiv(compiled, again, nullptr, ""));
    Executable_Free(again);
    Source_Free(bytecode);
    Error_Free(&error);

    if (holds_directive(text)) return;
    std::string file = "#source\n";
    file.append(Source_GetBody(source_section),
                static_cast<size_t>(Source_GetSize(source_section)));
    file += "\n#bytecode\n";
    file += text;
    Source *own_case = FuzzSource("<own-output case>",
                                  reinterpret_cast<const uint8_t *>(file.data()), file.size());
    FUZZ_CHECK(runTestSource(own_case) == TEST_PASSED);
    Source_Free(own_case);
}

// The verdict that the stages of the split test case call for.
int expected_verdict(TestCase *testcase)
{
    Executable *compiled = build(testcase->source);
    if (compiled == nullptr) return TEST_ABORTED;
    check_own_output(testcase->source, compiled);
    Executable *assembled = assemble_section(testcase->bytecode);
    int verdict = TEST_ABORTED;
    if (assembled != nullptr) {
        verdict = Executable_Equiv(compiled, assembled, nullptr, "") ? TEST_PASSED : TEST_FAILED;
        Executable_Free(assembled);
    }
    Executable_Free(compiled);
    return verdict;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSilenceStderr();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > FUZZ_MAX_INPUT) return 0;
    Source *file = FuzzSource("<fuzz>", data, size);
    int result = runTestSource(file);
    FUZZ_CHECK(result == TEST_PASSED || result == TEST_FAILED || result == TEST_ABORTED);

    TestCase testcase;
    if (parseTestCaseSource(file, &testcase)) {
        FUZZ_CHECK(result == expected_verdict(&testcase));
        Source_Free(testcase.source);
        Source_Free(testcase.bytecode);
    } else {
        FUZZ_CHECK(result == TEST_ABORTED);
    }
    Source_Free(file);
    return 0;
}
