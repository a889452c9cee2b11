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
