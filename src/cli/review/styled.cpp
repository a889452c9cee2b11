/*
 * Turns text with terminal colour sequences into lines of inked runs, and cuts such lines to a
 * window of columns. Styled_Lines splits the text and read_line scans each line, collecting
 * characters until the ink may change and then handing them to Styled_Append. Styled_Append keeps
 * the width in step with the runs, so lines should be built through it. Widths and cuts both count
 * characters, not bytes.
 */
#include "cli/review/styled.h"

#include "cli/term/style.h"

namespace velk::cli {

namespace {

// UTF-8 continuation bytes have the top bits 10. In the two bytes C3 A9 of one character, A9 & C0
// is 80 and counts as one, while C3 & C0 is C0 and does not.
bool continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The columns text takes: one per character (UTF-8 continuation bytes take
// none). Wide characters are rare enough in test cases that a line holding
// one is merely cut a column late.
int columns(std::string_view text)
{
    int n = 0;
    for (char c : text)
        if (!continuation(static_cast<unsigned char>(c))) n++;
    return n;
}

// The ink a select-graphic-rendition sequence's parameters ask for, from
// the current one: the last parameter that names an ink wins.
Ink ink_of(std::string_view params, Ink current)
{
    Ink ink = current;
    size_t start = 0;
    // The <= lets empty parameters through once as an empty one, which resets to plain. "1;31"
    // goes to bold and then red, so red stays; a number not listed leaves the ink alone.
    while (start <= params.size()) {
        size_t end = params.find(';', start);
        if (end == std::string_view::npos) end = params.size();
        std::string_view p = params.substr(start, end - start);
        if (p.empty() || p == "0") ink = Ink::PLAIN;
        if (p == "1") ink = Ink::BOLD;
        if (p == "2") ink = Ink::DIM;
        if (p == "31") ink = Ink::RED;
        if (p == "32") ink = Ink::GREEN;
        if (p == "33") ink = Ink::YELLOW;
        if (p == "34") ink = Ink::BLUE;
        start = end + 1;
    }
    return ink;
}

// Reads one line (no line feed in it) into runs.
StyledLine read_line(std::string_view text)
{
    StyledLine line;
    Ink ink = Ink::PLAIN;
    std::string pending;
    auto flush = [&] {
        if (!pending.empty()) Styled_Append(&line, pending, ink);
        pending.clear();
    };
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
            size_t end = i + 2;
            while (end < text.size() &&
                   ((text[end] >= '0' && text[end] <= '9') || text[end] == ';'))
                end++;
            // A sequence cut off by the end of the line fails this test, and its escape byte is
            // then shown as any other control byte.
            if (end < text.size()) {
                // Flushed before the ink changes, or the text already collected would take the new
                // one.
                flush();
                if (text[end] == 'm') ink = ink_of(text.substr(i + 2, end - i - 2), ink);
                i = end;
                continue;
            }
        }
        if (c == '\t') {
            // The pending text is not in line.width yet, so both count. At column 10 a tab adds 8
            // - 2 = 6 spaces and ends at 16; at a tab stop it adds 8.
            int at = line.width + columns(pending);
            pending.append(static_cast<size_t>(TAB_WIDTH - at % TAB_WIDTH), ' ');
        } else if (c < 0x20 || c == 0x7F) {
            pending += Printable(std::string_view(text.data() + i, 1));
        } else {
            pending += static_cast<char>(c);
        }
    }
    flush();
    return line;
}

}  // namespace

std::vector<StyledLine> Styled_Lines(std::string_view text)
{
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::vector<StyledLine> lines;
    size_t start = 0;
    // Empty text gives no lines rather than one empty line. Blank lines in the middle are kept,
    // and each line starts in plain ink whatever the one before ended in.
    while (start <= text.size() && !text.empty()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(read_line(text.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

StyledLine Styled_Line(std::string_view text, Ink ink)
{
    StyledLine line;
    Styled_Append(&line, text, ink);
    return line;
}

void Styled_Append(StyledLine *line, std::string_view text, Ink ink)
{
    if (text.empty()) return;
    // Text in the ink of the last run joins it, so neighbouring runs differ in ink.
    if (!line->runs.empty() && line->runs.back().ink == ink)
        line->runs.back().text += text;
    else
        line->runs.push_back({ink, std::string(text)});
    line->width += columns(text);
}

StyledLine Styled_Cut(const StyledLine &line, int left, int width)
{
    StyledLine out;
    int column = 0;
    for (const StyledRun &run : line.runs) {
        std::string piece;
        // column runs on across the runs. Cutting "abcdef" with left 2 and width 3 skips two
        // characters and keeps "cde"; a character's bytes are taken together, so none is split.
        for (size_t i = 0; i < run.text.size() && column < left + width;) {
            size_t next = i + 1;
            while (next < run.text.size() &&
                   continuation(static_cast<unsigned char>(run.text[next])))
                next++;
            if (column >= left) piece.append(run.text, i, next - i);
            column++;
            i = next;
        }
        Styled_Append(&out, piece, run.ink);
    }
    return out;
}

}  // namespace velk::cli
