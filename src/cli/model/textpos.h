#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace velk::cli {

// Lines and columns of byte offsets in a text, and the snippet that shows a
// span under its line.

// A place in a text: 1-based line, and 1-based column counted in bytes.
struct TextPos {
    int line;
    int column;
};

// The place of offset in the len bytes at text; an offset at or past the end
// is placed after the last byte.
TextPos TextPos_Of(const char *text, size_t len, size_t offset);

// The line that holds offset, without its line feed (and carriage return).
std::string_view TextPos_Line(const char *text, size_t len, size_t offset);

// Two lines showing the span of length bytes at offset: the line that holds
// it after a gutter with its number, and under it a caret at the span's first
// byte followed by "~" up to the span's end or the end of the line. Each line
// starts with indent and ends with a line feed. The caret line repeats the
// tabs of the text line, so that the caret stands under the span in every
// terminal. caret_on paints the caret. The line number stands right-aligned
// in number_width columns (or its own width, if wider), so that snippets
// shown one under the other keep their bars in one column.
std::string TextPos_Snippet(const char *text, size_t len, size_t offset, size_t length,
                            std::string_view indent, std::string_view label, bool caret_on,
                            size_t number_width = 0);

}  // namespace velk::cli
