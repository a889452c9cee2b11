#include "cli/command/new.h"

#include <cstring>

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
    failure->pos_offset = static_cast<int>(at);
    failure->pos_length = static_cast<int>(strlen(source_directive ? "#source" : "#bytecode"));
    failure->text = FailureText::FILE;
    return nullptr;
}

}  // namespace

int Cmd_New(const CliOptions &options, const Style &style)
{
    return Translate_Run(options, style, new_case_stage, NewCase_Text);
}

}  // namespace velk::cli
