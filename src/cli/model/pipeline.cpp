#include "cli/model/pipeline.h"

#include "cli/term/style.h"
#include "cli/model/load.h"

#include <cstdio>
#include <cstdlib>

#include "velk/assembler/assemble.h"
#include "velk/compiler/compile.h"
#include "cli/model/bytecode_text.h"

namespace velk::cli {

namespace {

// The heading and the message velk-test prints for a report of the stage
// named stage_name; final: the message carries its own closing period. text
// is what the stage read, so that a token a NUL byte cut short in the
// message can be given back whole.
StageFailure failure_of(const char *stage_name, const Error *error, bool final,
                        std::string_view text)
{
    const char *qualifier = CaseFailure_Qualifier(stage_name, error);
    StageFailure failure;
    failure.heading = qualifier == nullptr ? "Error" : std::string(qualifier) + " Error";
    failure.message = Report_Message(error, text);
    if (!final) failure.message += ".";
    failure.pos_offset = error->pos_offset;
    failure.pos_length = error->pos_length;
    return failure;
}

std::string_view source_text(Source *source)
{
    if (source == nullptr) return {};
    return {Source_GetBody(source), static_cast<size_t>(Source_GetSize(source))};
}

// The text the failing stage of result read, which its error's place is in.
std::string_view stage_text(const CaseResult &result)
{
    switch (result.stage) {
        case CaseStage_COMPILE:
            return source_text(result.source);
        case CaseStage_ASSEMBLE:
            return source_text(result.bytecode);
        case CaseStage_SPLIT:
            return source_text(result.file);
        default:
            return {};
    }
}

// The comparison's line without its line feeds.
std::string log_of(const char *text, size_t length)
{
    std::string log(text, length);
    while (!log.empty() && log.back() == '\n') log.pop_back();
    return log;
}

}  // namespace

Executable *Pipeline_Compile(Source *source, StageFailure *failure)
{
    Error error;
    Error_Init(&error);
    CompileStep step = CompileStep_NONE;
    Executable *exe = compile_source(source, &step, &error);
    if (exe == nullptr)
        *failure =
            failure_of(CaseStage_Name(CaseStage_COMPILE, step), &error, false, source_text(source));
    Error_Free(&error);
    return exe;
}

Executable *Pipeline_Assemble(Source *source, StageFailure *failure)
{
    Error error;
    Error_Init(&error);
    Executable *exe = assemble(source, &error);
    if (exe == nullptr)
        *failure = failure_of(CaseStage_Name(CaseStage_ASSEMBLE, CompileStep_NONE), &error, false,
                              source_text(source));
    Error_Free(&error);
    return exe;
}

bool Pipeline_Compare(Executable *compiled, Executable *assembled, std::string *log)
{
    char *text = nullptr;
    size_t size = 0;
    if (CasePipeline_Compare(compiled, assembled, &text, &size)) return true;
    *log =
        text != nullptr ? log_of(text, size) : "The executables differ (no memory to describe how)";
    free(text);
    return false;
}

namespace {

// Turns the pipeline's record into the run's texts; the run takes the file
// and both programs.
void take_result(CaseResult &result, CaseRun *run)
{
    run->result = result.verdict;
    run->stage = result.stage;
    if (result.verdict == TEST_ABORTED) {
        run->failure = failure_of(CaseStage_Name(result.stage, result.compile_step), &result.error,
                                  CaseResult_MessageIsFinal(&result), stage_text(result));
        // The place is in the text the failing stage read.
        if (result.stage == CaseStage_COMPILE) run->failure.text = FailureText::SOURCE;
        if (result.stage == CaseStage_ASSEMBLE) run->failure.text = FailureText::BYTECODE;
    }
    if (result.verdict == TEST_FAILED)
        run->log = result.log != nullptr ? log_of(result.log, result.log_length)
                                         : "The executables differ (no memory to describe how)";
    // The run keeps the file and both programs; the record lets them go.
    run->file = result.file;
    run->sections = result.sections;
    run->compiled = result.compiled;
    run->assembled = result.assembled;
    result.file = nullptr;
    result.compiled = nullptr;
    result.assembled = nullptr;
    CaseResult_Release(&result);
}

// velk lets the #bytecode section carry annotations, which the assembler
// knows nothing of: a section that holds any is assembled again with them
// blanked out, so that every other byte keeps its offset, as comments are.
void assemble_annotated(CaseRun *run)
{
    if (run->result != TEST_ABORTED || run->stage != CaseStage_ASSEMBLE || run->file == nullptr)
        return;
    std::string_view text(Source_GetBody(run->file),
                          static_cast<size_t>(Source_GetSize(run->file)));
    const TestCaseSections &s = run->sections;
    std::string section;
    if (!Bytecode_Blanked(text, s.bytecode_offset, s.bytecode_length, &section)) return;
    Error error;
    Error_Init(&error);
    Source *source = Source_FromString(BYTECODE_SECTION_NAME, section.data(),
                                       static_cast<int>(section.size()), &error);
    Error_Free(&error);
    if (source == nullptr) return;  // no memory: the first failure stands
    StageFailure failure;
    Executable *exe = Pipeline_Assemble(source, &failure);
    Source_Free(source);
    if (exe == nullptr) {
        failure.text = FailureText::BYTECODE;
        run->failure = failure;
        return;
    }
    run->assembled = exe;
    run->stage = CaseStage_COMPARE;
    run->failure = StageFailure();
    run->log.clear();
    run->result = Pipeline_Compare(run->compiled, exe, &run->log) ? TEST_PASSED : TEST_FAILED;
}

}  // namespace

void CaseRun_Execute(const char *path, CaseRun *run)
{
    if (Source *file = Load_CaseFile(path)) {
        CaseRun_ExecuteSource(file, run);
        Source_Free(file);
        return;
    }
    CaseResult result;
    CasePipeline_RunFile(path, &result);
    take_result(result, run);
    assemble_annotated(run);
}

void CaseRun_ExecuteSource(Source *file, CaseRun *run)
{
    CaseResult result;
    CasePipeline_RunSource(file, &result);
    take_result(result, run);
    assemble_annotated(run);
}

void CaseRun_ReleasePrograms(CaseRun *run)
{
    if (run->compiled != nullptr) Executable_Free(run->compiled);
    if (run->assembled != nullptr) Executable_Free(run->assembled);
    run->compiled = nullptr;
    run->assembled = nullptr;
}

void CaseRun_Release(CaseRun *run)
{
    CaseRun_ReleasePrograms(run);
    if (run->file != nullptr) Source_Free(run->file);
    run->file = nullptr;
}

}  // namespace velk::cli
