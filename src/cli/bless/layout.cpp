/*
 * Learns how the author lays out labels and statements in the bytecode text, and writes new labels
 * in the same style. Layout_Of takes the label style from the first labelled statement alone and
 * then checks the unlabelled ones; Layout_LabelText applies the result, while the other functions
 * answer questions about the line around an offset.
 */
#include "cli/bless/layout.h"

#include "cli/model/chars.h"

namespace velk::cli {

size_t Layout_LineStart(const Layout &l, size_t pos)
{
    return LineIndex_Start(*l.lines, LineIndex_LineOf(*l.lines, pos));
}

std::string Layout_IndentOf(const Layout &l, size_t pos)
{
    size_t start = Layout_LineStart(l, pos);
    size_t end = start;
    while (end < l.len && Char_IsBlank(l.text[end])) end++;
    return std::string(l.text + start, end - start);
}

bool Layout_FirstOnLine(const Layout &l, size_t pos)
{
    size_t start = Layout_LineStart(l, pos);
    while (pos > start && Char_IsBlank(l.text[pos - 1])) pos--;
    return pos == start;
}

// Returns the offset after the line break, or the offset of the '#' or text end with *at_end set;
// npos means that something else follows on the line.
size_t Layout_RestOfLine(const Layout &l, size_t pos, bool *at_end)
{
    *at_end = false;
    while (pos < l.len && Char_IsBlank(l.text[pos])) pos++;
    if (pos == l.len || l.text[pos] == '#') {
        // A directive glued to the last statement ends its line too.
        *at_end = true;
        return pos;
    }
    if (l.text[pos] == '\r') return pos + 1 < l.len && l.text[pos + 1] == '\n' ? pos + 2 : pos + 1;
    if (l.text[pos] == '\n') return pos + 1;
    return std::string::npos;
}

std::string Layout_LabelText(const Layout &l, const std::string &name, const std::string &indent)
{
    std::string head = l.label_indent + name + ":";
    if (l.label_own_line) return head + l.newline + indent;
    if (!l.pad) return head + l.label_gap;
    size_t column = l.opcode_column;
    // Pads to the opcode column but leaves at least one blank: with column 8, "top:" gets four
    // blanks, and a head of 8 bytes or more gets one.
    return head + std::string(column > head.size() + 1 ? column - head.size() : 1, ' ');
}

Layout Layout_Of(const CaseModel &model)
{
    const char *text = model.text.data();
    size_t len = model.text.size();
    Layout l = {text, len, &model.lines, std::string(CaseModel_LineBreak(model)), true, "", true,
                0,    ""};
    for (const BytecodeStatement &s : model.statements) {
        if (s.label_length == 0) continue;
        l.label_own_line = false;
        for (size_t i = s.label_start; i < s.opcode; i++)
            if (text[i] == '\n' || text[i] == '\r') l.label_own_line = true;
        l.label_indent = Layout_IndentOf(l, s.label_start);
        size_t gap = s.label_start + s.label_length;
        while (gap < s.opcode && text[gap] != ':') gap++;
        l.label_gap = std::string(text + gap + 1, s.opcode - gap - 1);
        // A gap of blanks alone, or none, may be alignment; one with a tab or line break is
        // repeated as it stands.
        l.pad = l.label_gap.find_first_not_of(' ') == std::string::npos;
        l.opcode_column = s.opcode - Layout_LineStart(l, s.opcode);
        break;
    }
    if (l.label_gap.empty()) l.label_gap = " ";
    // One blank after a label pads it only where the instruction then
    // stands in the column of the unlabelled ones ("top: PUSHVAR" above
    // "    LSS"); else one blank is what the author puts after a label.
    if (l.pad && l.label_gap == " ")
        for (const BytecodeStatement &s : model.statements)
            if (s.label_length == 0 && Layout_FirstOnLine(l, s.opcode)) {
                l.pad = Layout_IndentOf(l, s.opcode).size() == l.opcode_column;
                break;
            }
    size_t sharing = 0;
    for (const BytecodeStatement &s : model.statements)
        if (!Layout_FirstOnLine(l, s.start)) sharing++;
    // At least half of the statements must follow another text on their line: two of four count,
    // one of three does not. The second test keeps an empty section from counting.
    l.several_per_line = sharing * 2 >= model.statements.size() && sharing > 0;
    return l;
}

}  // namespace velk::cli
