#pragma once
// Located diagnostics: a failure shown as compilers show theirs,
// "FILE:LINE:COL: Heading :: message", the line of the text under it with a
// caret at the place, and a hint for the language's known pitfalls; the
// text velk prints for a refused file.
//
// Lines end at "\n", "\r\n" or a lone "\r". Columns count bytes from 1, tabs
// and every byte of a UTF-8 sequence included, so that an editor's "go to
// byte" finds the place; the caret line repeats the tabs of the text line
// and gives one blank per character, so the caret stands under the place on
// a terminal all the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velk/utils/error.h"

namespace velk {
#pragma GCC visibility push(default)

// The longest line shown whole; a longer one is cut to this many bytes
// around the caret, with "..." where it was cut, so that one minified line
// cannot flood a terminal.
constexpr size_t DIAGNOSTIC_LINE_MAX = 100;

// One failure, placed in a text. The record and every text it points to
// are one heap block, owned by whoever made it (Diagnostic_Free).
struct Diagnostic {
    std::string_view file;       // the name of the text, as given
    int line;                    // 1-based line of the place; 0 when no place is known
    int column;                  // 1-based column of the place, in bytes
    int span;                    // bytes of the span from the place (0: a point)
    std::string_view heading;    // "Parsing Error"
    std::string_view message;    // "Missing \")\", after sub-expression.", control bytes escaped
    std::string_view hint;       // advice for a known pitfall; empty when none applies
    std::string_view line_text;  // the line holding the place, without its line end
};

// The 1-based line and column of byte offset in text (an offset past the
// end is placed after the last byte).
void Diagnostic_Locate(std::string_view text, size_t offset, int *line, int *column);

// A new diagnostic of the span of span bytes at byte offset of text (-1: no
// place), with its hint; velk_source: text is Velk source (as the compiler
// reads it, where a "#" comment may hide lines), else bytecode text. Null
// after reporting "No memory" into error.
Diagnostic *Diagnostic_Make(std::string_view file, std::string_view text, long offset, size_t span,
                            std::string_view heading, std::string_view message, bool velk_source,
                            Error *error);

// Where a diagnostic shows a report's place.
struct DiagnosticPlace {
    long offset;  // byte offset into the text; -1 when the report names no place
    size_t span;  // bytes of the span from offset, within the text
};

// token_end for a text that is not Velk source read by the tokenizer.
constexpr size_t DIAGNOSTIC_NO_TOKENS = SIZE_MAX;

// Where a report at (pos_offset, pos_length) of text, made by the stage
// that read it, is shown: its span, cut at the text's end. A place at or
// past the end (the stage ran out of text) is moved back to where the
// text's code ends, where the text the stage still wanted should have
// been: token_end, one past the last token of Velk source as the tokenizer
// read it (0 when it has none), or for any other text (DIAGNOSTIC_NO_TOKENS)
// after its last byte that is not white space.
DiagnosticPlace Diagnostic_PlaceReport(std::string_view text, size_t token_end, int pos_offset,
                                       int pos_length);

// The part of the "#" comment [start, end) of Velk source (it ends at a
// line feed, as the tokenizer ends it) that the compiler never reads but a
// reader of lines that also end at a lone "\r" takes for more lines: from
// after the comment's first "\r" to its last byte that is not white space.
// False when the comment hides nothing but white space.
bool Diagnostic_CommentHides(std::string_view text, size_t start, size_t end, size_t *hidden_start,
                             size_t *hidden_end);

// A new diagnostic of the failure in report, made by a stage that read text:
// the report's message (a quoted token that a NUL byte cut short given back
// whole) with a closing period, placed at the report's span. A place at or
// past the text's end (the stage ran out of text) is moved back to where
// the text's code ends, where the text the stage still wanted should have
// been: after the last token of Velk source (velk_source), after the last
// byte that is not white space of bytecode text. Null after reporting "No
// memory" into error.
Diagnostic *Diagnostic_OfReport(std::string_view file, std::string_view text,
                                std::string_view heading, const Error *report, bool velk_source,
                                Error *error);

// Releases a diagnostic; null is ignored.
void Diagnostic_Free(Diagnostic *diagnostic);

// The whole diagnostic as text: the headline, then, with a place, the line
// and its caret, then a hint line if any. Every line starts with indent and
// ends with a line feed; colour paints the heading, the caret and "hint:".
// Returns a zero-terminated Heap_Malloc block of *length bytes (the caller
// frees it with Heap_Free), or null after reporting "No memory".
char *Diagnostic_Render(const Diagnostic *diagnostic, std::string_view indent, bool colour,
                        size_t *length, Error *error);

#pragma GCC visibility pop
}  // namespace velk
