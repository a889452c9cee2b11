#include "cli/model/textpos.h"

#include "cli/command/style.h"

using namespace velk;

namespace velk::cli {

TextPos TextPos_Of(const char *text, size_t len, size_t offset)
{
    if (offset > len) offset = len;
    TextPos pos = {1, 1};
    for (size_t i = 0; i < offset; i++) {
        if (text[i] == '\n') {
            pos.line++;
            pos.column = 1;
        } else {
            pos.column++;
        }
    }
    return pos;
}

std::string_view TextPos_Line(const char *text, size_t len, size_t offset)
{
    if (offset > len) offset = len;
    size_t start = offset;
    while (start > 0 && text[start - 1] != '\n') start--;
    size_t end = offset;
    while (end < len && text[end] != '\n') end++;
    if (end > start && text[end - 1] == '\r') end--;
    return std::string_view(text + start, end - start);
}

std::string TextPos_Snippet(const char *text, size_t len, size_t offset, size_t length,
                            std::string_view indent, std::string_view label, bool caret_on,
                            size_t number_width)
{
    if (offset > len) offset = len;
    TextPos pos = TextPos_Of(text, len, offset);
    std::string_view line = TextPos_Line(text, len, offset);
    std::string number = std::to_string(pos.line);
    if (number.size() < number_width) number.insert(0, number_width - number.size(), ' ');

    std::string out(indent);
    out += label;
    out += number;
    out += " | ";
    out += line;
    out += '\n';

    // The caret line: the gutter blanked, then the bytes before the span as
    // blanks (tabs kept), then the caret and the rest of the span on this line.
    size_t column = static_cast<size_t>(pos.column - 1);
    std::string marks;
    for (size_t i = 0; i < column && i < line.size(); i++) marks += line[i] == '\t' ? '\t' : ' ';
    // The span's bytes on this line; an empty span, or one at the line's
    // end, still gets its caret.
    size_t end = column + length < line.size() ? column + length : line.size();
    size_t width = end > column ? end - column : 1;
    std::string caret = "^" + std::string(width - 1, '~');
    out += indent;
    out += std::string(label.size() + number.size(), ' ');
    out += " | ";
    out += marks;
    out += Paint(caret_on, Colour::GREEN, caret);
    out += '\n';
    return out;
}

}  // namespace velk::cli
