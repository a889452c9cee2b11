/*
 * Joins a source and its bytecode listing into the text of a test case. Cmd_New hands
 * Translate_Run both the stage that compiles the source and the function that builds the text. The
 * stage looks for a directive in the source first and compiles only when there is none.
 */
#include "cli/newcase.h"

#include <cstring>

#include "cli/translate.h"
#include "test/testcase.h"

using namespace velk;

std::string NewCase_Text(std::string_view source, const std::string &listing)
{
    // One "\r\n" anywhere in the source decides the line ends of all added text; the source itself
    // is copied unchanged.
    bool crlf = source.find("\r\n") != std::string_view::npos;
    std::string eol = crlf ? "\r\n" : "\n";
    std::string out = "#source" + eol;
    out += source;
    // Sources "x" and "x\n" give the same text: the line is closed if need be, then one blank line
    // precedes "#bytecode".
    if (!source.empty() && source.back() != '\n') out += eol;
    out += eol + "#bytecode" + eol;
    for (char c : listing) {
        if (c == '\n')
            out += eol;
        else
            out += c;
    }
    return out;
}

size_t NewCase_FindDirective(std::string_view source)
{
    for (size_t i = source.find('#'); i != std::string_view::npos; i = source.find('#', i + 1))
        if (startsWithDirective(source.data() + i, source.size() - i)) return i;
    return std::string_view::npos;
}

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
    // The failure marks just the directive's word, 7 bytes or 9, counted from its "#".
    failure->pos_length = static_cast<int>(strlen(source_directive ? "#source" : "#bytecode"));
    failure->text = FailureText::FILE;
    return nullptr;
}

}  // namespace

int Cmd_New(const CliOptions &options, const Style &style)
{
    return Translate_Run(options, style, new_case_stage, NewCase_Text);
}
