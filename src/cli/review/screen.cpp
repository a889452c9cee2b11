/*
 * Lays out a session as styled lines, without changing the session or touching the terminal.
 * Screen_Lay puts the header first, then the rows of the case's view or of the help, then the key
 * line, and cuts each to the screen's width. The header and key line both go through bar, which
 * fills the width in one ink. The case's lines come from Session_Lines, so they must have been
 * fetched by the session before the screen is laid.
 */
#include "cli/review/screen.h"

#include <algorithm>
#include <string>

#include "cli/term/style.h"

namespace velk::cli {

namespace {

// Where the help texts start, after the widest key label.
constexpr int HELP_COLUMN = 20;

// Indexed by the value of Decision, so the order here must follow the enum. UNDECIDED has an empty
// tag, which header leaves out.
constexpr const char *DECISION_TAGS[] = {"", "[accepted]", "[skipped]", "[not written]"};
// Fails to compile when the table and NOT_WRITTEN + 1 differ, which holds as a check as long as
// NOT_WRITTEN stays the last decision.
static_assert(sizeof DECISION_TAGS / sizeof DECISION_TAGS[0] ==
                  static_cast<size_t>(Decision::NOT_WRITTEN) + 1,
              "one tag per decision");

// left, and right against the right edge when both fit, in the bar's ink
// across the whole width.
StyledLine bar(const std::string &left, const std::string &right, int columns)
{
    StyledLine line = Styled_Line(left, Ink::BAR);
    // At least one blank column must separate the two texts, or right is dropped. With 80 columns,
    // a left of 30 and a right of 12, room is 38 and right ends at column 80.
    int room = columns - line.width - Styled_Line(right).width;
    if (room > 0)
        Styled_Append(&line, std::string(static_cast<size_t>(room), ' ') + right, Ink::BAR);
    if (line.width < columns)
        Styled_Append(&line, std::string(static_cast<size_t>(columns - line.width), ' '), Ink::BAR);
    return Styled_Cut(line, 0, columns);
}

StyledLine header(const Session &session, int columns)
{
    const ReviewCase &c = session.cases[session.current];
    std::string left = " velk review  " + std::to_string(session.current + 1) + " of " +
                       std::to_string(session.cases.size()) + "  " + Printable(c.file.path);
    const char *tag = DECISION_TAGS[static_cast<size_t>(c.decision)];
    if (*tag != 0) left += std::string("  ") + tag;
    // The help replaces the case's view, so the view's name and line range would say nothing about
    // what is on screen.
    if (session.help) return bar(left, "help ", columns);
    const std::vector<StyledLine> &lines = Session_Lines(session);
    std::string right = session.view == REVIEW_UNIFIED ? "unified diff"
                        : c.aligned                    ? "aligned view"
                                                       : "report";
    int total = static_cast<int>(lines.size());
    int rows = session.rows;
    if (total > rows)
        right += "  lines " + std::to_string(session.top + 1) + "-" +
                 std::to_string(std::min(total, session.top + rows)) + " of " +
                 std::to_string(total);
    return bar(left, right + " ", columns);
}

StyledLine key_line(const Session &session, int columns)
{
    // A message takes the whole line, and the keys come back once the next key clears it.
    if (!session.message.empty()) return bar(" " + session.message, "", columns);
    std::string keys;
    for (const ReviewBinding &binding : Review_Bindings())
        if (binding.brief != nullptr)
            keys += std::string(" ") + binding.label + " " + binding.brief + " ";
    return bar(keys, "", columns);
}

// The help, one line per line of each binding's text.
std::vector<StyledLine> help_lines()
{
    std::vector<StyledLine> lines;
    lines.push_back(Styled_Line(" Keys of velk review", Ink::BOLD));
    lines.emplace_back();
    for (const ReviewBinding &binding : Review_Bindings()) {
        std::string label = std::string(" ") + binding.label;
        // Pads the label so that the help texts line up; a label longer than the column would lose
        // its end here.
        label.resize(HELP_COLUMN, ' ');
        std::string help = binding.help;
        size_t start = 0;
        while (start < help.size()) {
            size_t end = help.find('\n', start);
            if (end == std::string::npos) end = help.size();
            StyledLine line = Styled_Line(label, Ink::BOLD);
            Styled_Append(&line, help.substr(start, end - start), Ink::PLAIN);
            lines.push_back(line);
            // The key label stands on a binding's first line alone; later lines get blanks of the
            // same width.
            label = std::string(HELP_COLUMN, ' ');
            start = end + 1;
        }
    }
    return lines;
}

}  // namespace

int Screen_ViewRows(int rows)
{
    return std::max(0, rows - SCREEN_BARS);
}

std::vector<StyledLine> Screen_Lay(const Session &session, int rows, int columns)
{
    std::vector<StyledLine> screen;
    // header reads the current case, so an empty session has to return before it.
    if (rows <= 0 || columns <= 0 || session.cases.empty()) return screen;
    screen.push_back(header(session, columns));
    int view_rows = Screen_ViewRows(rows);
    std::vector<StyledLine> help;
    if (session.help) help = help_lines();
    // Both choices outlive the loop, so the reference avoids copying the case's text. The help is
    // drawn from its own top left, and the session's scroll is kept for when it closes.
    const std::vector<StyledLine> &lines = session.help ? help : Session_Lines(session);
    int top = session.help ? 0 : session.top;
    int left = session.help ? 0 : session.left;
    for (int row = 0; row < view_rows; row++) {
        size_t index = static_cast<size_t>(top) + static_cast<size_t>(row);
        screen.push_back(index < lines.size() ? Styled_Cut(lines[index], left, columns)
                                              : StyledLine{});
    }
    // A screen of one row has room for the header alone. From two rows on, the header, rows - 2
    // view lines and this line add up to rows.
    if (rows >= SCREEN_BARS) screen.push_back(key_line(session, columns));
    return screen;
}

}  // namespace velk::cli
