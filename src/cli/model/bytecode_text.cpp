#include "cli/model/bytecode_text.h"

#include "cli/model/chars.h"

namespace velk::cli {

namespace {

// The label before the opcode at s->opcode, if a ":" ends one.
void read_label(std::string_view text, size_t offset, BytecodeStatement *s)
{
    size_t back = s->opcode;
    while (back > offset && Char_IsSpace(text[back - 1])) back--;
    if (back == offset || text[back - 1] != ':') return;
    back--;
    while (back > offset && Char_IsSpace(text[back - 1])) back--;
    size_t name_end = back;
    while (back > offset && Char_IsName(text[back - 1])) back--;
    s->start = s->label_start = static_cast<uint32_t>(back);
    s->label_length = static_cast<uint32_t>(name_end - back);
}

// operands -> operand { "," operand }, strings taken whole; false when a
// string is open. limit is the section's end.
bool read_operands(std::string_view text, size_t limit, size_t pos, BytecodeStatement *s)
{
    s->body_end = static_cast<uint32_t>(pos);
    bool first = true;
    for (;;) {
        while (pos < limit && Char_IsSpace(text[pos])) pos++;
        if (pos >= limit) break;
        char c = text[pos];
        if (c == ';' || c == '#') break;
        if (c == ',') {
            pos++;
            continue;
        }
        if (first) s->target_is_index = Char_IsDigit(c);
        first = false;
        if (c == '"') {
            size_t close = text.find('"', pos + 1);
            if (close == std::string_view::npos || close >= limit) return false;
            pos = close + 1;
        } else {
            while (pos < limit && !Char_IsSpace(text[pos]) && text[pos] != ',' && text[pos] != ';')
                pos++;
        }
        s->body_end = static_cast<uint32_t>(pos);
    }
    s->end = pos < limit && text[pos] == ';' ? static_cast<uint32_t>(pos + 1) : s->body_end;
    return true;
}

}  // namespace

std::vector<BytecodeStatement> Bytecode_Statements(const LineIndex &lines, size_t offset,
                                                   const Program &assembled)
{
    std::string_view text = lines.text;
    // A section runs to the next directive or the end; its statements end
    // before either.
    size_t limit = text.size();
    std::vector<BytecodeStatement> out;
    out.reserve(static_cast<size_t>(Program_Size(assembled)));
    for (int i = 0; i < Program_Size(assembled); i++) {
        int at, length;
        Program_Span(assembled, i, &at, &length);
        if (at < 0 || length < 0) return {};
        BytecodeStatement s = {};
        s.opcode = static_cast<uint32_t>(offset + static_cast<size_t>(at));
        s.start = s.opcode;
        read_label(text, offset, &s);
        if (!read_operands(text, limit, s.opcode + static_cast<size_t>(length), &s)) return {};
        s.line = static_cast<uint32_t>(LineIndex_LineOf(lines, s.opcode));
        size_t line_start = LineIndex_Start(lines, LineIndex_LineOf(lines, s.start));
        size_t before = s.start;
        while (before > line_start && Char_IsBlank(text[before - 1])) before--;
        s.first_on_line = before == line_start;
        out.push_back(s);
    }
    return out;
}

std::vector<TextSpan> Bytecode_Annotations(std::string_view text, size_t offset, size_t length)
{
    std::vector<TextSpan> found;
    size_t end = offset + length;
    bool in_string = false;
    for (size_t i = offset; i < end; i++) {
        if (text[i] == '"') in_string = !in_string;
        if (in_string || text[i] != '#' || i + 1 >= end || text[i + 1] != '~') continue;
        size_t line_end = i;
        while (line_end < end && !Char_IsBreak(text[line_end])) line_end++;
        found.push_back({i, line_end});
        i = line_end;
    }
    return found;
}

bool Bytecode_InString(std::string_view text, size_t offset, size_t at)
{
    bool in_string = false;
    for (size_t i = offset; i < at; i++)
        if (text[i] == '"') in_string = !in_string;
    return in_string;
}

}  // namespace velk::cli
