#pragma once
#include <locale.h>
#include <signal.h>

#include <string>
#include <vector>

#include "cli/review/styled.h"

// velk review's terminal, through ncurses: the whole screen while the
// review runs, given back as it was found on every way out (the end, a
// signal, a suspension, a closed terminal). Its signals are only noted
// while the terminal is held, and handled between key presses, so that a
// file being written is finished first. Only velk itself links this part.

namespace velk::cli {

// The signals the terminal notes while held.
constexpr int TERMINAL_SIGNALS[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH};
constexpr int TERMINAL_SIGNAL_COUNT = sizeof TERMINAL_SIGNALS / sizeof TERMINAL_SIGNALS[0];

struct Terminal {
    void *screen = nullptr;  // the library's, while the terminal is held
    bool colour = false;
    struct sigaction saved[TERMINAL_SIGNAL_COUNT] = {};
    bool caught[TERMINAL_SIGNAL_COUNT] = {};
    int wake[2] = {-1, -1};  // the signals' pipe: read end, write end
    // The environment's character set, for the library's drawing alone
    // (0: none could be had, so C's): the rest of velk keeps the C locale,
    // so that a case accepted is read and written as velk check would.
    locale_t characters = nullptr;
};

enum class TerminalEvent {
    KEY,        // key holds the character or ReviewKey
    RESIZE,     // the size changed, or the screen must be drawn anew
    INTERRUPT,  // signal holds SIGINT, SIGTERM or SIGQUIT
    HANGUP,     // the terminal went away
};

struct TerminalInput {
    TerminalEvent event = TerminalEvent::RESIZE;
    int key = 0;
    int signal = 0;
};

// Whether the terminal type (TERM) is one velk review can draw on: known
// to the system and able to place its cursor. False with the reason.
bool Terminal_Usable(std::string *why);

// Takes the terminal on standard input and output, in colour when colour
// is set and the terminal has colours. False, with the reason in *why and
// the terminal as it was, when it cannot be driven.
bool Terminal_Open(Terminal *terminal, bool colour, std::string *why);

// The size of the screen now.
void Terminal_Size(const Terminal &terminal, int *height, int *width);

// Shows screen, one line per row from the top; a line wider than the
// screen is cut.
void Terminal_Draw(Terminal *terminal, const std::vector<StyledLine> &screen, bool anew);

// The next input, waiting up to timeout_ms (forever when negative). A
// suspension (Ctrl-Z) is handled inside: the terminal is given back, the
// process stops, and on resumption the screen is taken again and RESIZE
// returned. False when the time ran out.
bool Terminal_Wait(Terminal *terminal, int timeout_ms, TerminalInput *input);

// Gives the terminal back as it was found and the signals their handlers.
void Terminal_Close(Terminal *terminal);

}  // namespace velk::cli
