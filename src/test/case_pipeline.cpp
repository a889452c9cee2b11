#include "test/case_pipeline.h"

#include <cstdio>
#include <cstdlib>

#include "velk/assembler/assemble.h"
#include "velk/common/equiv.h"

namespace velk {

namespace {

// Every field but the error, as a new record has them. Set one by one: the
// record is mostly its Error, which Error_Init and Error_Free empty already,
// and zeroing it again for each case costs as much as a stage's bookkeeping.
void reset_fields(CaseResult *result)
{
    result->stage = CaseStage_LOAD;
    result->verdict = TEST_ABORTED;
    result->compile_step = CompileStep_NONE;
    result->section_copy_failed = false;
    result->file = nullptr;
    result->sections = TestCaseSections{0, 0, 0, 0};
    result->source = nullptr;
    result->bytecode = nullptr;
    result->compiled = nullptr;
    result->assembled = nullptr;
    result->log = nullptr;
    result->log_length = 0;
}

void init(CaseResult *result)
{
    Error_Init(&result->error);
    reset_fields(result);
}

bool split(CaseResult *result)
{
    result->stage = CaseStage_SPLIT;
    if (!splitTestCaseText(Source_GetBody(result->file),
                           static_cast<size_t>(Source_GetSize(result->file)), &result->sections,
                           &result->error))
        return false;
    TestCase sections = {nullptr, nullptr};
    result->section_copy_failed = !copyTestCaseSections(
        Source_GetBody(result->file), result->sections, &sections, &result->error);
    result->source = sections.source;
    result->bytecode = sections.bytecode;
    return !result->section_copy_failed;
}

void run_loaded(CaseResult *result)
{
    if (!split(result)) return;

    result->stage = CaseStage_COMPILE;
    result->compiled = compile_source(result->source, &result->compile_step, &result->error);
    if (result->compiled == nullptr) return;

    result->stage = CaseStage_ASSEMBLE;
    result->assembled = assemble(result->bytecode, &result->error);
    if (result->assembled == nullptr) return;

    result->stage = CaseStage_COMPARE;
    bool same = CasePipeline_Compare(result->compiled, result->assembled, &result->log,
                                     &result->log_length);
    result->verdict = same ? TEST_PASSED : TEST_FAILED;
}

}  // namespace

bool CasePipeline_Compare(Executable *compiled, Executable *assembled, char **log,
                          size_t *log_length)
{
    *log = nullptr;
    *log_length = 0;
    // Equivalent programs, the common case, need no stream.
    if (Executable_Equiv(compiled, assembled, nullptr, "")) return true;
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    if (stream == nullptr) return false;
    Executable_Equiv(compiled, assembled, stream, "");
    if (fclose(stream) != 0) {
        free(text);
        return false;
    }
    if (size > 0 && text[size - 1] == '\n') text[--size] = '\0';
    *log = text;
    *log_length = size;
    return false;
}

void CaseResult_Init(CaseResult *result)
{
    init(result);
}

void CasePipeline_RunFile(const char *path, CaseResult *result)
{
    init(result);
    CasePipeline_RunFileIntoEmpty(path, result);
}

void CasePipeline_RunFileIntoEmpty(const char *path, CaseResult *result)
{
    result->file = Source_FromFile(path, &result->error);
    if (result->file != nullptr) run_loaded(result);
}

void CasePipeline_RunSource(Source *file, CaseResult *result)
{
    init(result);
    result->file = Source_Copy(file);
    run_loaded(result);
}

void CaseResult_Release(CaseResult *result)
{
    if (result->compiled != nullptr) Executable_Free(result->compiled);
    if (result->assembled != nullptr) Executable_Free(result->assembled);
    if (result->source != nullptr) Source_Free(result->source);
    if (result->bytecode != nullptr) Source_Free(result->bytecode);
    if (result->file != nullptr) Source_Free(result->file);
    free(result->log);
    Error_Free(&result->error);
    reset_fields(result);
}

const char *CaseStage_Name(CaseStage stage, CompileStep step)
{
    switch (stage) {
        case CaseStage_COMPILE:
            return step == CompileStep_GENERATE ? "Compilation" : "Parsing";
        case CaseStage_ASSEMBLE:
            // The odd spelling is kept on purpose: stored suite outputs and the
            // tools that read them rely on it.
            return "Assemblation";
        default:
            return nullptr;
    }
}

const char *CaseFailure_Qualifier(const char *stage_name, const Error *error)
{
    // A missing stage wins over the internal flag: load and split failures
    // are always headed plainly "Error".
    if (stage_name == nullptr) return nullptr;
    return error->internal ? "Internal" : stage_name;
}

bool CaseResult_MessageIsFinal(const CaseResult *result)
{
    return result->stage == CaseStage_SPLIT && !result->section_copy_failed;
}

}  // namespace velk
