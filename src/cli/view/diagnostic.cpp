/*
 * Turns a stage's failure into a report placed in the whole file and renders it as text.
 * Diagnostic_OfFailure fills the record and has Diagnostic_Place shift the stage's position from
 * its section to the file; Diagnostic_Render later looks that offset up in the model's line index,
 * adds a hint and lets the library lay it out. Offsets are meaningful only against the model they
 * were placed with, so placing, hinting and rendering need the same one. Text from the library is
 * copied into a std::string and its buffer released here.
 */
#include "cli/view/diagnostic.h"

#include <cstdint>
#include <new>

#include "cli/term/style.h"
#include "cli/model/textpos.h"
#include "velk/compiler/diagnostic.h"
#include "velk/compiler/diagnostic_hint.h"
#include "velk/utils/heap.h"

namespace velk::cli {

namespace {

// The text the library wrote into buf, which is released. A block the heap
// refused fails as operator new does, into velk's handling of no memory.
std::string taken(velk_internal::TextBuf *buf)
{
    // Flag and text are both read before the release, and the throw comes after it, so a refused
    // buffer is released too.
    bool refused = buf->refused;
    std::string text(velk_internal::TextBuf_View(buf));
    velk_internal::TextBuf_Release(buf);
    if (refused) throw std::bad_alloc();
    return text;
}

}  // namespace

void Diagnostic_Place(const CaseModel &model, FailureText text, int pos_offset, int pos_length,
                      Diagnostic *diagnostic)
{
    // The library places the report in the text the stage read; velk moves
    // the place into the whole file.
    TextSpan span = CaseModel_TextOf(model, text);
    // In a split case only the SOURCE text is Velk source; a file that is not split counts as a
    // whole once its source is known.
    bool source = model.split ? text == FailureText::SOURCE : model.source.known;
    // code_end counts from the start of the file, the library from the start of the section: with
    // a section at 40 and code_end 52, token_end is 12.
    size_t token_end = source && model.source.known ? model.source.code_end - span.start
                                                    : velk::DIAGNOSTIC_NO_TOKENS;
    velk::DiagnosticPlace place = velk::Diagnostic_PlaceReport(
        model.text.substr(span.start, span.end - span.start), token_end, pos_offset, pos_length);
    // Back to file offsets: 5 in a section at 40 becomes 45, while a negative offset stays -1
    // instead of turning into 39.
    diagnostic->offset = place.offset < 0 ? -1 : static_cast<long>(span.start) + place.offset;
    diagnostic->length = place.span;
    diagnostic->text = text;
}

Diagnostic Diagnostic_OfFailure(const StageFailure &failure, const CaseModel &model)
{
    Diagnostic diagnostic;
    diagnostic.heading = failure.heading;
    // Escaped once here, so the summary, the hint lookup and the rendering all work on the same
    // escaped message.
    diagnostic.message = Printable(failure.message);
    Diagnostic_Place(model, failure.text, failure.pos_offset, failure.pos_length, &diagnostic);
    return diagnostic;
}

std::string Diagnostic_Summary(const Diagnostic &diagnostic)
{
    return diagnostic.heading + " :: " + diagnostic.message;
}

std::string Diagnostic_HiddenLinesHint(const CaseModel &model)
{
    if (model.source.hidden.empty()) return "";
    const TextSpan &hidden = model.source.hidden.front();
    auto line_of = [&](size_t offset) {
        return static_cast<long>(LineIndex_LineOf(model.lines, offset)) + 1;
    };
    velk_internal::TextBuf hint;
    velk_internal::TextBuf_Init(&hint);
    // The span's end is exclusive: for bytes 20 to 30 the lines of bytes 19, 20 and 29 are passed.
    // An empty span uses its start as its last byte.
    velk_internal::Diagnostic_AppendHiddenLinesHint(
        line_of(hidden.start - 1), line_of(hidden.start),
        line_of(hidden.end > hidden.start ? hidden.end - 1 : hidden.start), &hint);
    return taken(&hint);
}

std::string Diagnostic_Hint(const CaseModel &model, const Diagnostic &diagnostic)
{
    size_t len = model.text.size();
    bool compiled_text =
        diagnostic.text == FailureText::SOURCE || (!model.split && model.source.known);
    std::string hidden = compiled_text ? Diagnostic_HiddenLinesHint(model) : "";
    if (!hidden.empty()) return hidden;
    // An offset equal to the text's length is still a place, the end of the file; one beyond it
    // counts as none.
    size_t at = diagnostic.offset >= 0 && static_cast<size_t>(diagnostic.offset) <= len
                    ? static_cast<size_t>(diagnostic.offset)
                    : std::string_view::npos;
    velk_internal::TextBuf hint;
    velk_internal::TextBuf_Init(&hint);
    velk_internal::Diagnostic_AppendHint(model.text, diagnostic.heading, diagnostic.message, at,
                                         &hint);
    return taken(&hint);
}

std::string Diagnostic_HintLine(std::string_view indent, const std::string &hint, bool colour)
{
    velk_internal::TextBuf line;
    velk_internal::TextBuf_Init(&line);
    velk_internal::Diagnostic_AppendHintLine(indent, hint, colour, &line);
    return taken(&line);
}

std::string Diagnostic_Render(const CaseModel &model, std::string_view name,
                              const Diagnostic &diagnostic, std::string_view indent, bool colour,
                              bool with_hint)
{
    // The library renders the record; the place comes from the model's
    // line index, the one place velk counts lines, and the name is escaped
    // as velk escapes every name it prints.
    std::string file = Printable(name);
    std::string hint = with_hint ? Diagnostic_Hint(model, diagnostic) : "";
    velk::Diagnostic record = {};
    record.file = file;
    record.heading = diagnostic.heading;
    record.message = diagnostic.message;
    record.hint = hint;
    size_t len = model.text.size();
    // Without a usable offset the place fields keep their initial values.
    if (diagnostic.offset >= 0 && static_cast<size_t>(diagnostic.offset) <= len) {
        size_t offset = static_cast<size_t>(diagnostic.offset);
        TextPos pos = TextPos_At(model.lines, offset);
        record.line = pos.line;
        record.column = pos.column;
        record.span =
            static_cast<int>(diagnostic.length < INT32_MAX ? diagnostic.length : INT32_MAX);
        record.line_text = TextPos_Line(model.lines, offset);
    }
    Error error;
    Error_Init(&error);
    size_t length = 0;
    char *text = velk::Diagnostic_Render(&record, indent, colour, &length, &error);
    // Freed before the null check so that both outcomes release it; a null result surfaces only as
    // std::bad_alloc.
    Error_Free(&error);
    if (text == nullptr) throw std::bad_alloc();
    std::string out(text, length);
    Heap_Free(text);
    return out;
}

}  // namespace velk::cli
