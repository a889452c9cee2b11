#pragma once
#include <vector>

#include "cli/review/session.h"
#include "cli/review/styled.h"

// What velk review's screen shows of a session, as lines of text: a
// header naming the case and its place ("3 of 17"), the case's view (or
// the help) scrolled to the session's place, and the key line.

namespace velk::cli {

// Lines of the screen that are no part of the view: the header and the
// key line.
constexpr int SCREEN_BARS = 2;

// The lines of the view that a screen of rows lines shows.
int Screen_ViewRows(int rows);

// The screen of rows lines and columns columns, each line cut to fit.
std::vector<StyledLine> Screen_Lay(const Session &session, int rows, int columns);

}  // namespace velk::cli
