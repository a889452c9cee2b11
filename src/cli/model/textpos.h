#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velk::cli {

// Lines of a text and the places in it. A line break is "\n", "\r\n" or a
// lone "\r", each one break, everywhere in velk; the index is made once per
// text, and a place's line and column come from a binary search over it.

// A place in a text: 1-based line, and 1-based column counted in bytes.
struct TextPos {
    int line;
    int column;
};

// Where every line of a text starts.
struct LineIndex {
    std::string_view text;
    std::vector<size_t> starts;  // the first byte of each line; starts[0] is 0
};

LineIndex LineIndex_Of(std::string_view text);

// The 0-based line that holds offset; an offset at or past the end is on
// the last line.
size_t LineIndex_LineOf(const LineIndex &index, size_t offset);

// The first byte of line (0-based), and one past its last byte before the
// line break.
size_t LineIndex_Start(const LineIndex &index, size_t line);
size_t LineIndex_End(const LineIndex &index, size_t line);

// The place of offset; an offset at or past the end is placed after the
// last byte.
TextPos TextPos_At(const LineIndex &index, size_t offset);

// The line that holds offset, without its line break.
std::string_view TextPos_Line(const LineIndex &index, size_t offset);

// The line break that ends the line of offset ("\n", "\r\n" or "\r"), or
// empty on the last line when the text ends without one.
std::string_view TextPos_BreakAfter(const LineIndex &index, size_t offset);

// A byte of a shown line as the terminal gets it: a tab kept, the other
// control bytes escaped (Printable), the rest as it is (a byte of a UTF-8
// character is shown with the rest of its character).
std::string TextPos_ShownByte(char c);

// What stands under a shown byte in a caret line, with mark for a printing
// byte: the tab again (mark blank), or one mark per column the byte takes
// (none for a UTF-8 continuation byte, four for an escaped one).
std::string TextPos_UnderByte(char c, char mark);

// Two lines showing the span of length bytes at offset: the line that holds
// it after a gutter with its number, and under it a caret at the span's first
// byte followed by "~" up to the span's end or the end of the line. Each line
// starts with indent and ends with a line feed. Control bytes of the line
// are shown escaped; the caret line repeats the tabs of the text line and
// gives each shown character its width, so that the caret stands under the
// span in every terminal. caret_on paints the caret. The line number stands right-aligned
// in number_width columns (or its own width, if wider), so that snippets
// shown one under the other keep their bars in one column.
std::string TextPos_Snippet(const LineIndex &index, size_t offset, size_t length,
                            std::string_view indent, std::string_view label, bool caret_on,
                            size_t number_width = 0);

}  // namespace velk::cli
