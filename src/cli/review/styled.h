#pragma once
#include <string>
#include <string_view>
#include <vector>

// Text as velk review draws it: lines of runs, each in one ink. velk
// check's report texts come with their colours as terminal sequences
// (Paint's); they are read back here into inks, so that the review shows
// the same colours through the terminal library without a second way of
// colouring each view.

namespace velk::cli {

enum class Ink {
    PLAIN,
    RED,
    YELLOW,
    BLUE,
    GREEN,
    DIM,
    BOLD,
    BAR,  // the header and the key line
};

struct StyledRun {
    Ink ink = Ink::PLAIN;
    std::string text;  // UTF-8, no control byte
};

struct StyledLine {
    std::vector<StyledRun> runs;
    int width = 0;  // in columns
};

// Columns between tab stops, as a terminal sets them.
constexpr int TAB_WIDTH = 8;

// The lines of text: its colour sequences read into inks (those of no ink
// dropped), tabs expanded to spaces at the terminal's tab stops, any other
// control byte shown as an escape. The blank lines that end text are
// dropped. Every character counts one column.
std::vector<StyledLine> Styled_Lines(std::string_view text);

// One line of plain text in one ink.
StyledLine Styled_Line(std::string_view text, Ink ink = Ink::PLAIN);

// Appends text in ink to line.
void Styled_Append(StyledLine *line, std::string_view text, Ink ink);

// The columns [left, left + width) of line.
StyledLine Styled_Cut(const StyledLine &line, int left, int width);

}  // namespace velk::cli
