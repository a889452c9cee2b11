/*
 * Turns an error's position in a source text into a Diagnostic and renders that as a headed
 * message with the source line, a caret line and a hint. Diagnostic_OfReport first completes the
 * message and settles the place, Diagnostic_Make takes both as given, and both end in make. make
 * copies all texts into one heap block, so Diagnostic_Render needs neither the source nor the
 * report, and Diagnostic_Free has one block to release. Text is gathered in TextBufs whose refused
 * flag records a failure; it is tested before a result is handed out, and must be passed on when
 * one buffer is copied into another.
 */
#include "velk/compiler/diagnostic.h"

#include <cstring>

#include "velk/compiler/diagnostic_hint.h"
#include "velk/compiler/diagnostic_source.h"
#include "velk/utils/assert.h"
#include "velk/utils/heap.h"
#include "velk/utils/textbuf.h"

namespace velk {

using velk_internal::TextBuf;
using velk_internal::TextBuf_Append;
using velk_internal::TextBuf_Init;
using velk_internal::TextBuf_Paint;
using velk_internal::TextBuf_Printable;
using velk_internal::TextBuf_Release;
using velk_internal::TextBuf_Repeat;
using velk_internal::TextBuf_View;

namespace {

constexpr std::string_view RED = "\033[0;31m";
constexpr std::string_view GREEN = "\033[0;32m";
constexpr std::string_view BOLD = "\033[1m";

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// A byte that continues a UTF-8 sequence and so starts no character.
bool is_continuation(char c)
{
    // The top two bits of a continuation byte are 10. In the pair C3 A9, A9 & C0 gives 80 and
    // continues, while C3 & C0 gives C0 and starts a character.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Whether the byte at i of text ends a line: a line feed, or a carriage
// return that no line feed follows (that of "\r\n" is part of the feed's end).
bool ends_line(std::string_view text, size_t i)
{
    // The size test comes first, so that text[i + 1] is never read past the end. In "a\r\nb" only
    // index 2 ends a line, so the pair counts once.
    return text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
}

// Where the line holding offset starts.
size_t line_start(std::string_view text, size_t offset)
{
    // Only the byte before start is tested, so an offset on a line end belongs to the line it
    // closes, and an offset between "\r" and "\n" still leads back to that same line.
    size_t start = offset;
    while (start > 0 && !ends_line(text, start - 1)) start--;
    return start;
}

// The line starting at start, without its line end.
std::string_view line_from(std::string_view text, size_t start)
{
    // Stops at either byte, so the "\r" of a "\r\n" pair is left out as well.
    size_t end = start;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') end++;
    return text.substr(start, end - start);
}

// ---------------------------------------------------------------------------
// The snippet
// ---------------------------------------------------------------------------

// A byte of a source line as the terminal gets it: tabs kept, the other
// control bytes escaped, the rest as it is.
void add_shown_byte(TextBuf *out, char c)
{
    if (c == '\t')
        TextBuf_Append(out, "\t");
    else
        TextBuf_Printable(out, std::string_view(&c, 1));
}

// Columns a shown byte takes: its escape's, or one.
size_t shown_width(char c)
{
    // Where char is signed, bytes from 0x80 up would be negative and pass the u < 0x20 test,
    // making each count as 4 columns.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\t') return 1;
    // These widths have to agree with what TextBuf_Printable writes for the same byte, or the
    // marks drift away from the text above.
    if (u == '\n' || u == '\r') return 2;
    return u < 0x20 || u == 0x7f ? 4 : 1;
}

// What stands under a shown byte in the caret line, with mark for a
// printing byte: the tab again, or as many marks as the byte takes columns.
void add_under_byte(TextBuf *out, char c, char mark)
{
    if (c == '\t') {
        // Ahead of the span the tab is repeated, so both lines reach the same tab stop; inside the
        // span it gets a single mark.
        TextBuf_Repeat(out, mark == ' ' ? '\t' : mark, 1);
        return;
    }
    // A character of several bytes gets its mark from its first byte alone, so C3 A9 takes one
    // column and not two.
    if (is_continuation(c)) return;
    TextBuf_Repeat(out, mark, shown_width(c));
}

// The line and caret lines of the span (column, length) of line.
void add_snippet(TextBuf *out, std::string_view line, int line_number, size_t column, size_t length,
                 std::string_view indent, bool colour)
{
    // column counts from 0 here. It can lie past the line's text when the offset falls inside a
    // "\r\n" pair: offset 2 of "a\r\nb" is column 2 of the line "a", and becomes 1.
    if (column > line.size()) column = line.size();
    size_t start = 0;
    size_t end = line.size();
    if (line.size() > DIAGNOSTIC_LINE_MAX) {
        // The window is centred on column and drawn back at the line's end to stay full. Were the
        // limit 100, a line of 300 bytes would show 150 to 250 for column 200, and 200 to 300 for
        // column 290.
        start = column > DIAGNOSTIC_LINE_MAX / 2 ? column - DIAGNOSTIC_LINE_MAX / 2 : 0;
        if (start + DIAGNOSTIC_LINE_MAX > line.size()) start = line.size() - DIAGNOSTIC_LINE_MAX;
        // The two trims that follow both stop at column, so start <= column <= end still holds for
        // the loops below.
        end = start + DIAGNOSTIC_LINE_MAX;
        // Cut between characters, never inside one.
        while (start < column && is_continuation(line[start])) start++;
        while (end < line.size() && end > column && is_continuation(line[end])) end--;
    }
    // The number gets a buffer of its own because its size is also the padding of the caret line.
    TextBuf number;
    TextBuf_Init(&number);
    velk_internal::TextBuf_Number(&number, line_number);

    TextBuf_Append(out, indent);
    TextBuf_Append(out, TextBuf_View(&number));
    TextBuf_Append(out, " | ");
    if (start > 0) TextBuf_Append(out, "...");
    for (size_t i = start; i < end; i++) add_shown_byte(out, line[i]);
    if (end < line.size()) TextBuf_Append(out, "...");
    TextBuf_Append(out, "\n");

    TextBuf_Append(out, indent);
    TextBuf_Repeat(out, ' ', number.size);
    TextBuf_Append(out, " | ");
    TextBuf_Release(&number);
    // Stands under the "..." of the line above, keeping the columns aligned.
    if (start > 0) TextBuf_Append(out, "   ");
    for (size_t i = start; i < column; i++) add_under_byte(out, line[i], ' ');
    // The caret replaces the span's first mark; an empty span, or one at
    // the line's end, still gets it.
    TextBuf caret;
    TextBuf_Init(&caret);
    // A span that runs on past the shown part, such as one over several lines, is marked only up
    // to the cut.
    size_t span_end = column + length < end ? column + length : end;
    for (size_t i = column; i < span_end; i++) add_under_byte(&caret, line[i], '~');
    std::string_view marks = TextBuf_View(&caret);
    // Diagnostic_Render looks at out alone, so a failure in a side buffer has to be carried over.
    if (caret.refused) out->refused = true;
    TextBuf painted;
    TextBuf_Init(&painted);
    TextBuf_Append(&painted, "^");
    // "~~~" becomes "^~~", and no marks at all give a lone "^". The empty test guards both
    // marks[0] and substr(1).
    TextBuf_Append(&painted, !marks.empty() && marks[0] == '~' ? marks.substr(1) : marks);
    TextBuf_Paint(out, colour, GREEN, TextBuf_View(&painted));
    if (painted.refused) out->refused = true;
    TextBuf_Release(&painted);
    TextBuf_Release(&caret);
    TextBuf_Append(out, "\n");
}

// The hint that a comment hides lines from the compiler in a text of lone
// "\r" breaks.
void add_hidden_lines_hint(std::string_view text, const velk_internal::SourceReading &reading,
                           TextBuf *out)
{
    int comment_line, first, last, column;
    Diagnostic_Locate(text, reading.hidden_start - 1, &comment_line, &column);
    Diagnostic_Locate(text, reading.hidden_start, &first, &column);
    // hidden_end is exclusive, so one byte back is the last hidden one; an empty range falls back
    // to its start instead of going before it.
    size_t end =
        reading.hidden_end > reading.hidden_start ? reading.hidden_end - 1 : reading.hidden_start;
    Diagnostic_Locate(text, end, &last, &column);
    velk_internal::Diagnostic_AppendHiddenLinesHint(comment_line, first, last, out);
}

Diagnostic *make(std::string_view file, std::string_view text, long offset, size_t span,
                 std::string_view heading, std::string_view message,
                 const velk_internal::SourceReading *reading, Error *error);

// Copies text into the block at *at, zero-terminated, and views the copy.
std::string_view keep(char **at, std::string_view text)
{
    // The block must have text.size() + 1 bytes left at *at. The copy is skipped for an empty
    // view, whose data may be null, which memcpy does not allow even for zero bytes.
    char *copy = *at;
    if (!text.empty()) memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    *at += text.size() + 1;
    return {copy, text.size()};
}

}  // namespace

void Diagnostic_Locate(std::string_view text, size_t offset, int *line, int *column)
{
    VELK_ASSERT(line != NULL);
    VELK_ASSERT(column != NULL);
    if (offset > text.size()) offset = text.size();
    int lines = 1;
    size_t start = 0;
    for (size_t i = 0; i < offset; i++) {
        if (ends_line(text, i)) {
            lines++;
            start = i + 1;
        }
    }
    *line = lines;
    *column = static_cast<int>(offset - start) + 1;
}

// A negative pos_offset yields offset -1, which make takes as no place. An offset inside the text
// is kept, and one at or past its end moves to the end of the code with an empty span.
DiagnosticPlace Diagnostic_PlaceReport(std::string_view text, size_t token_end, int pos_offset,
                                       int pos_length)
{
    if (pos_offset < 0) return {-1, 0};
    size_t at = static_cast<size_t>(pos_offset);
    if (at < text.size()) {
        // The span is cut at the end of the text: offset 8 with length 5 in a text of 10 bytes
        // gives 2.
        size_t room = text.size() - at;
        size_t length = pos_length > 0 ? static_cast<size_t>(pos_length) : 0;
        return {static_cast<long>(at), length < room ? length : room};
    }
    size_t code_end = token_end;
    // Without tokens only trailing blanks are dropped, so a closing comment counts as code. "x =
    // 1\n\n" gives offset 5, which puts the caret right after the 1 and not on an empty last line.
    if (token_end == DIAGNOSTIC_NO_TOKENS) {
        code_end = text.size();
        while (code_end > 0 && is_blank(text[code_end - 1])) code_end--;
    }
    return {static_cast<long>(code_end), 0};
}

Diagnostic *Diagnostic_Make(std::string_view file, std::string_view text, long offset, size_t span,
                            std::string_view heading, std::string_view message, bool velk_source,
                            Error *error)
{
    VELK_ASSERT(error != NULL);
    // Filled only for Velk source; otherwise make gets null, so the unfilled reading is never
    // used.
    velk_internal::SourceReading reading;
    if (velk_source) velk_internal::SourceReading_Of(text, &reading);
    return make(file, text, offset, span, heading, message, velk_source ? &reading : nullptr,
                error);
}

namespace {

// An offset outside the text is no error: the diagnostic is made without line, column or source
// line. Returns null only after reporting into error.
Diagnostic *make(std::string_view file, std::string_view text, long offset, size_t span,
                 std::string_view heading, std::string_view message,
                 const velk_internal::SourceReading *reading, Error *error)
{
    // An offset equal to the size is a valid place, the one just after the last byte, where
    // reports at the end of the input land.
    bool placed = offset >= 0 && static_cast<size_t>(offset) <= text.size();
    size_t at = placed ? static_cast<size_t>(offset) : std::string_view::npos;
    TextBuf printable;
    TextBuf_Init(&printable);
    TextBuf_Printable(&printable, message);
    TextBuf hint;
    TextBuf_Init(&hint);
    // Hidden lines take precedence over the usual hint, so a diagnostic carries one or the other.
    if (reading != nullptr && reading->hides)
        add_hidden_lines_hint(text, *reading, &hint);
    else
        velk_internal::Diagnostic_AppendHint(text, heading, TextBuf_View(&printable), at, &hint);
    std::string_view line_text = placed ? line_from(text, line_start(text, at)) : "";

    // The 5 is one closing zero for each text. This sum and the keep calls below have to change
    // together, or keep writes past the block.
    size_t size = sizeof(Diagnostic) + file.size() + heading.size() + printable.size + hint.size +
                  line_text.size() + 5;
    Diagnostic *d =
        printable.refused || hint.refused ? nullptr : static_cast<Diagnostic *>(Heap_Malloc(size));
    if (d == nullptr) {
        TextBuf_Release(&printable);
        TextBuf_Release(&hint);
        Error_Report(error, true, "No memory");
        return nullptr;
    }
    char *texts = reinterpret_cast<char *>(d + 1);
    d->file = keep(&texts, file);
    d->heading = keep(&texts, heading);
    d->message = keep(&texts, TextBuf_View(&printable));
    d->hint = keep(&texts, TextBuf_View(&hint));
    d->line_text = keep(&texts, line_text);
    d->line = 0;
    d->column = 0;
    d->span = 0;
    if (placed) {
        Diagnostic_Locate(text, at, &d->line, &d->column);
        d->span = static_cast<int>(span < INT32_MAX ? span : INT32_MAX);
    }
    TextBuf_Release(&printable);
    TextBuf_Release(&hint);
    return d;
}

}  // namespace

Diagnostic *Diagnostic_OfReport(std::string_view file, std::string_view text,
                                std::string_view heading, const Error *report, bool velk_source,
                                Error *error)
{
    VELK_ASSERT(report != NULL);
    VELK_ASSERT(report->occurred);
    std::string_view reported(report->message, static_cast<size_t>(report->length));
    // A token quoted in the message stops at its first NUL byte there, as C
    // strings do; the token at the report's place is given back whole.
    TextBuf message;
    TextBuf_Init(&message);
    size_t offset = static_cast<size_t>(report->pos_offset);
    size_t length = static_cast<size_t>(report->pos_length);
    std::string_view place;
    // The casts above may have turned negative values into huge ones, so Error_HasPosition is
    // asked before they are used. Testing offset first keeps the subtraction from wrapping.
    if (Error_HasPosition(report) && offset <= text.size() && length <= text.size() - offset)
        place = text.substr(offset, length);
    size_t nul = place.find('\0');
    size_t cut_at = std::string_view::npos;
    size_t cut_size = 0;
    if (nul != std::string_view::npos) {
        // For a token of a, NUL, b the message holds "a" in quotes. That quoted start is searched
        // for, and its first occurrence is replaced by the whole token in quotes. If it is not
        // found, the message stays as reported.
        TextBuf cut;
        TextBuf_Init(&cut);
        TextBuf_Append(&cut, "\"");
        TextBuf_Append(&cut, place.substr(0, nul));
        TextBuf_Append(&cut, "\"");
        if (cut.refused) message.refused = true;
        cut_at = reported.find(TextBuf_View(&cut));
        cut_size = cut.size;
        TextBuf_Release(&cut);
    }
    if (cut_at == std::string_view::npos) {
        TextBuf_Append(&message, reported);
    } else {
        TextBuf_Append(&message, reported.substr(0, cut_at));
        TextBuf_Append(&message, "\"");
        TextBuf_Append(&message, place);
        TextBuf_Append(&message, "\"");
        TextBuf_Append(&message, reported.substr(cut_at + cut_size));
    }
    TextBuf_Append(&message, ".");
    velk_internal::SourceReading reading;
    if (velk_source) velk_internal::SourceReading_Of(text, &reading);
    const velk_internal::SourceReading *read = velk_source ? &reading : nullptr;
    // With no known tokens, DIAGNOSTIC_NO_TOKENS makes Diagnostic_PlaceReport look for the end of
    // the code itself.
    size_t token_end = read != nullptr && read->known ? read->code_end : DIAGNOSTIC_NO_TOKENS;
    DiagnosticPlace at =
        Diagnostic_PlaceReport(text, token_end, report->pos_offset, report->pos_length);
    Diagnostic *d = nullptr;
    if (message.refused)
        Error_Report(error, true, "No memory");
    else
        d = make(file, text, at.offset, at.span, heading, TextBuf_View(&message), read, error);
    // make has copied the message into its own block, so the buffer can go.
    TextBuf_Release(&message);
    return d;
}

// The texts lie in the same block as the struct, so views taken from the diagnostic end with it.
void Diagnostic_Free(Diagnostic *diagnostic)
{
    Heap_Free(diagnostic);
}

// On success the buffer passes to the caller and *length is its size; on failure *length is left
// untouched.
char *Diagnostic_Render(const Diagnostic *diagnostic, std::string_view indent, bool colour,
                        size_t *length, Error *error)
{
    VELK_ASSERT(diagnostic != NULL);
    VELK_ASSERT(length != NULL);
    VELK_ASSERT(error != NULL);
    const Diagnostic &d = *diagnostic;
    TextBuf out;
    TextBuf_Init(&out);
    TextBuf_Append(&out, indent);
    TextBuf_Printable(&out, d.file);
    if (d.line > 0) {
        TextBuf_Append(&out, ":");
        velk_internal::TextBuf_Number(&out, d.line);
        TextBuf_Append(&out, ":");
        velk_internal::TextBuf_Number(&out, d.column);
    }
    TextBuf_Append(&out, ": ");
    TextBuf_Paint(&out, colour, RED, d.heading);
    TextBuf_Append(&out, " :: ");
    TextBuf_Printable(&out, d.message);
    TextBuf_Append(&out, "\n");
    // d.column counts from 1, add_snippet from 0.
    if (d.line > 0)
        add_snippet(&out, d.line_text, d.line, static_cast<size_t>(d.column - 1),
                    static_cast<size_t>(d.span), indent, colour);
    if (!d.hint.empty()) velk_internal::Diagnostic_AppendHintLine(indent, d.hint, colour, &out);
    // The steps above go on after a refused append, and this one test catches it for all that
    // wrote to out.
    if (out.refused || out.data == nullptr) {
        TextBuf_Release(&out);
        Error_Report(error, true, "No memory");
        return nullptr;
    }
    *length = out.size;
    return out.data;
}

}  // namespace velk

namespace velk_internal {

// Diagnostic_Render calls this only for a hint that is not empty, since the label would be printed
// regardless.
void Diagnostic_AppendHintLine(std::string_view indent, std::string_view hint, bool colour,
                               TextBuf *out)
{
    TextBuf_Append(out, indent);
    TextBuf_Paint(out, colour, velk::BOLD, "hint:");
    TextBuf_Append(out, " ");
    TextBuf_Append(out, hint);
    TextBuf_Append(out, "\n");
}

}  // namespace velk_internal
