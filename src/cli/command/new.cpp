/*
 * Makes a test case out of a source file, either from one that compiles or, with --expect-error,
 * from one that does not. Both routes run the same stage, which refuses a source containing a
 * directive before compiling it. The ordinary route leaves the rest to Translate_Run, while the
 * other calls the open, stage and emit steps itself because a failed compile is what it needs.
 */
#include "cli/command/new.h"

#include <cstring>

#include "cli/bless/negative.h"
#include "cli/bless/newcase.h"
#include "cli/command/translate.h"
#include "test/case.h"

namespace velk::cli {

namespace {

// Compiles the source unless a test case cannot hold it.
Executable *new_case_stage(Source *source, StageFailure *failure)
{
    std::string_view text(Source_GetBody(source), static_cast<size_t>(Source_GetSize(source)));
    size_t at = NewCase_FindDirective(text);
    if (at == std::string_view::npos) return Pipeline_Compile(source, failure);
    bool source_directive = startsWithSourceDirective(text.data() + at, text.size() - at);
    failure->heading = "Error";
    failure->message =
        "A test case cannot hold this source: the directive here would end its #source section.";
    // The offset counts from the start of the body, and the length covers the directive's word
    // alone: 7 for #source, 9 for #bytecode.
    failure->pos_offset = static_cast<int>(at);
    failure->pos_length = static_cast<int>(strlen(source_directive ? "#source" : "#bytecode"));
    failure->text = FailureText::FILE;
    return nullptr;
}

// velk new --expect-error: the case that expects the diagnostic of a source
// that does not compile.
int expecting_case(const CliOptions &options, const Style &style)
{
    Source *source = Translate_Open(options, style);
    if (source == nullptr) return STATUS_USAGE;
    StageFailure failure;
    CaseModel model;
    Executable *exe = Translate_Stage(source, new_case_stage, &failure, &model);
    std::string name = Printable(Source_GetName(source));
    std::string velk = Paint(style.err, Colour::RED, "velk:");
    // Only the last branch, which emits a case, replaces this status.
    int status = STATUS_FAILED;
    std::string why;
    std::string out;
    if (exe != nullptr) {
        fprintf(stderr,
                "%s %s compiles: --expect-error makes a case only of a source that does not\n",
                velk.c_str(), name.c_str());
        // A null result can also come from the stage's own refusal. The text is searched again to
        // tell the two apart, or the refusal would be recorded as the diagnostic to expect.
        Executable_Free(exe);
    } else if (NewCase_FindDirective(model.text) != std::string_view::npos) {
        Translate_PrintFailure(style, source, model, failure);
    } else if (!Negative_NewCase(model, failure, &out, &why)) {
        Translate_PrintFailure(style, source, model, failure);
        fprintf(stderr, "%s no case can expect this diagnostic: %s\n", velk.c_str(), why.c_str());
    } else {
        status = Translate_Emit(options, style, out);
    }
    // Freed after the branches because printing a failure still reads the source.
    Source_Free(source);
    return status;
}

}  // namespace

int Cmd_New(const CliOptions &options, const Style &style)
{
    if (options.expect_error) return expecting_case(options, style);
    return Translate_Run(options, style, new_case_stage, NewCase_Text);
}

}  // namespace velk::cli
