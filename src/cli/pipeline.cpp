/*
 * Takes a test case file through loading, splitting, compiling, assembling and comparing, and
 * stops at the first step that fails. CaseRun_Execute leaves the result or the failure in the
 * CaseRun, along with the file and the executables, until CaseRun_Release frees those. The
 * compile, assemble and compare steps can also be called on their own.
 */
#include "cli/pipeline.h"

#include <cstdio>
#include <cstdlib>

#include "assembler/assemble.h"
#include "common/equiv.h"
#include "compiler/compile.h"
#include "compiler/parse.h"
#include "utils/bpalloc.h"

namespace {

// The heading and the message that print_error gives the record: a null
// stage heads plainly "Error", an internal error "Internal Error".
void fail_with(const char *stage, const Error *error, StageFailure *failure)
{
    if (stage == nullptr)
        failure->heading = "Error";
    else if (error->internal)
        failure->heading = "Internal Error";
    else
        failure->heading = std::string(stage) + " Error";
    // The message is copied into a new string, so it stays valid after the caller frees the error
    // record.
    failure->message = std::string(error->message) + ".";
    failure->pos_offset = error->pos_offset;
    failure->pos_length = error->pos_length;
}

// A section of the file as a Source of its own, named as the splitter names it.
Source *section_source(const char *name, Source *file, size_t offset, size_t length,
                       StageFailure *failure)
{
    // Positions in a section's errors count from the section's start, not the file's, which is why
    // run_loaded records the text they belong to.
    Error error;
    Error_Init(&error);
    Source *section =
        Source_FromString(name, Source_GetBody(file) + offset, static_cast<int>(length), &error);
    if (section == nullptr) fail_with(nullptr, &error, failure);
    Error_Free(&error);
    return section;
}

// Splits the loaded file, compiles, assembles and compares.
void run_loaded(CaseRun *run)
{
    Error error;
    Error_Init(&error);
    bool split =
        splitTestCaseText(Source_GetBody(run->file), static_cast<size_t>(Source_GetSize(run->file)),
                          &run->sections, &error);
    if (!split) {
        // The splitter's messages carry their own period.
        run->failure = StageFailure{"Error", error.message, error.pos_offset, error.pos_length,
                                    FailureText::FILE};
        Error_Free(&error);
        return;
    }
    Error_Free(&error);

    const TestCaseSections &s = run->sections;
    Source *source =
        section_source("<input>", run->file, s.source_offset, s.source_length, &run->failure);
    // Returning here leaves run->result as it was; only a comparison sets it.
    if (source == nullptr) return;
    Source *bytecode =
        section_source("<output>", run->file, s.bytecode_offset, s.bytecode_length, &run->failure);
    if (bytecode != nullptr) {
        run->compiled = Pipeline_Compile(source, &run->failure);
        // Set whether or not compiling succeeded, then moved on to BYTECODE only once assembling
        // was tried. After a failure it therefore names the section whose stage failed.
        run->failure.text = FailureText::SOURCE;
        if (run->compiled != nullptr) {
            run->assembled = Pipeline_Assemble(bytecode, &run->failure);
            run->failure.text = FailureText::BYTECODE;
        }
        // When compiling failed, assembled was never assigned, so this test relies on the run
        // coming in with it null.
        if (run->assembled != nullptr)
            run->result = Pipeline_Compare(run->compiled, run->assembled, &run->log) ? TEST_PASSED
                                                                                     : TEST_FAILED;
        Source_Free(bytecode);
    }
    Source_Free(source);
}

}  // namespace

Executable *Pipeline_Compile(Source *source, StageFailure *failure)
{
    // The AST lives in this allocator, so it is freed only after compile has read the tree. A
    // failed parse skips compile but reaches the same frees.
    BPAlloc *alloc = BPAlloc_Init(-1);
    if (alloc == nullptr) {
        *failure = StageFailure{"Internal Error",
                                "Couldn't allocate bump-pointer allocator to hold the AST."};
        return nullptr;
    }
    Error error;
    Error_Init(&error);
    Executable *exe = nullptr;
    AST *ast = parse(source, alloc, &error);
    if (ast == nullptr) {
        fail_with("Parsing", &error, failure);
    } else {
        exe = compile(ast, alloc, &error);
        if (exe == nullptr) fail_with("Compilation", &error, failure);
    }
    BPAlloc_Free(alloc);
    Error_Free(&error);
    return exe;
}

Executable *Pipeline_Assemble(Source *source, StageFailure *failure)
{
    Error error;
    Error_Init(&error);
    Executable *exe = assemble(source, &error);
    if (exe == nullptr) fail_with("Assemblation", &error, failure);
    Error_Free(&error);
    return exe;
}

bool Pipeline_Compare(Executable *compiled, Executable *assembled, std::string *log)
{
    // Equivalent programs, the common case, need no stream.
    if (Executable_Equiv(compiled, assembled, nullptr, "")) return true;
    // The programs differ, so they are compared a second time, now with a stream that takes the
    // description. For equivalent programs the log is left untouched.
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    if (stream == nullptr) {
        *log = "The executables differ (no memory to describe how)";
        return false;
    }
    Executable_Equiv(compiled, assembled, stream, "");
    // The stream must be closed before text and size are read: open_memstream brings them up to
    // date only on a flush or close. The buffer is then the caller's to free.
    fclose(stream);
    log->assign(text, size);
    free(text);
    while (!log->empty() && log->back() == '\n') log->pop_back();
    return false;
}

void CaseRun_Execute(const char *path, CaseRun *run)
{
    Error error;
    Error_Init(&error);
    // The sections found later are offsets into this file's body, so they are of use only while
    // run->file is kept.
    run->file = Source_FromFile(path, &error);
    if (run->file == nullptr)
        fail_with(nullptr, &error, &run->failure);
    else
        run_loaded(run);
    Error_Free(&error);
}

void CaseRun_Release(CaseRun *run)
{
    // The null checks let a run that stopped at any step be released, and the resets below make a
    // second call do nothing. The failure, result and log stay readable.
    if (run->compiled != nullptr) Executable_Free(run->compiled);
    if (run->assembled != nullptr) Executable_Free(run->assembled);
    if (run->file != nullptr) Source_Free(run->file);
    run->compiled = nullptr;
    run->assembled = nullptr;
    run->file = nullptr;
}
