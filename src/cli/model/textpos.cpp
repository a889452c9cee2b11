#include "cli/model/textpos.h"

#include <algorithm>
#include <cstring>

#include "cli/term/style.h"
#include "cli/model/chars.h"

namespace velk::cli {

LineIndex LineIndex_Of(std::string_view text)
{
    LineIndex index;
    index.text = text;
    index.starts.push_back(0);
    // Most texts have no carriage return: their breaks are found by memchr.
    if (text.empty()) return index;
    if (memchr(text.data(), '\r', text.size()) == nullptr) {
        const char *at = text.data();
        const char *end = at + text.size();
        while (const void *found = memchr(at, '\n', static_cast<size_t>(end - at))) {
            at = static_cast<const char *>(found) + 1;
            index.starts.push_back(static_cast<size_t>(at - text.data()));
        }
        return index;
    }
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\n') {
            index.starts.push_back(i + 1);
        } else if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') i++;
            index.starts.push_back(i + 1);
        }
    }
    return index;
}

size_t LineIndex_LineOf(const LineIndex &index, size_t offset)
{
    auto after = std::upper_bound(index.starts.begin(), index.starts.end(), offset);
    return static_cast<size_t>(after - index.starts.begin()) - 1;
}

size_t LineIndex_Start(const LineIndex &index, size_t line)
{
    return index.starts[line];
}

size_t LineIndex_End(const LineIndex &index, size_t line)
{
    if (line + 1 >= index.starts.size()) return index.text.size();
    size_t end = index.starts[line + 1] - 1;
    // The break is "\n", "\r" or "\r\n".
    if (index.text[end] == '\n' && end > index.starts[line] && index.text[end - 1] == '\r') end--;
    return end;
}

TextPos TextPos_At(const LineIndex &index, size_t offset)
{
    if (offset > index.text.size()) offset = index.text.size();
    size_t line = LineIndex_LineOf(index, offset);
    return {static_cast<int>(line + 1), static_cast<int>(offset - index.starts[line] + 1)};
}

std::string_view TextPos_Line(const LineIndex &index, size_t offset)
{
    size_t line = LineIndex_LineOf(index, offset);
    size_t start = LineIndex_Start(index, line);
    return index.text.substr(start, LineIndex_End(index, line) - start);
}

std::string_view TextPos_BreakAfter(const LineIndex &index, size_t offset)
{
    size_t line = LineIndex_LineOf(index, offset);
    size_t end = LineIndex_End(index, line);
    size_t next = line + 1 < index.starts.size() ? index.starts[line + 1] : index.text.size();
    return index.text.substr(end, next - end);
}

std::string TextPos_ShownByte(char c)
{
    if (c == '\t') return "\t";
    // A byte of a UTF-8 character is shown with the rest of its character.
    if (static_cast<unsigned char>(c) >= 0x80) return std::string(1, c);
    return Printable(std::string_view(&c, 1));
}

std::string TextPos_UnderByte(char c, char mark)
{
    if (c == '\t') return mark == ' ' ? "\t" : std::string(1, mark);
    if (Char_IsContinuation(c)) return "";
    return std::string(TextPos_ShownByte(c).size(), mark);
}

std::string TextPos_Snippet(const LineIndex &index, size_t offset, size_t length,
                            std::string_view indent, std::string_view label, bool caret_on,
                            size_t number_width)
{
    if (offset > index.text.size()) offset = index.text.size();
    TextPos pos = TextPos_At(index, offset);
    std::string_view line = TextPos_Line(index, offset);
    std::string number = std::to_string(pos.line);
    if (number.size() < number_width) number.insert(0, number_width - number.size(), ' ');

    std::string out(indent);
    out += label;
    out += number;
    out += " | ";
    for (char c : line) out += TextPos_ShownByte(c);
    out += '\n';

    // The caret line: the gutter blanked, then the bytes before the span as
    // blanks (tabs kept), then the caret and the rest of the span on this line.
    size_t column = static_cast<size_t>(pos.column - 1);
    std::string marks;
    for (size_t i = 0; i < column && i < line.size(); i++) marks += TextPos_UnderByte(line[i], ' ');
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
