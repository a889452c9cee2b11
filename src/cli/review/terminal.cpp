#include "cli/review/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "cli/review/session.h"

namespace velk::cli {

namespace {

// The write end of the signals' pipe, for the handler, which has no other
// way to reach the terminal; -1 while no terminal is held. One terminal is
// held at a time.
std::atomic<int> wake_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the descriptor");

// Milliseconds that ncurses waits for the rest of an escape sequence; a
// terminal sends a key's sequence in one write, so a short wait is enough
// and Escape-prefixed keys stay quick.
constexpr int ESCAPE_WAIT_MS = 50;

extern "C" void note_signal(int sig)
{
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(sig);
    int fd = wake_fd.load();
    if (fd >= 0 && write(fd, &byte, 1) < 0) {
        // A full pipe already holds enough wake-ups.
    }
    errno = saved;
}

// The terminal's character set for the scope of a call into the library.
class InCharacters {
   public:
    explicit InCharacters(const Terminal &terminal)
        : old_(terminal.characters != nullptr ? uselocale(terminal.characters) : nullptr)
    {
    }
    ~InCharacters()
    {
        if (old_ != nullptr) uselocale(old_);
    }
    InCharacters(const InCharacters &) = delete;
    InCharacters &operator=(const InCharacters &) = delete;

   private:
    locale_t old_;
};

// The colour pairs of the inks that are colours.
constexpr short PAIR_RED = 1, PAIR_YELLOW = 2, PAIR_BLUE = 3, PAIR_GREEN = 4;

attr_t attribute_of(Ink ink, bool colour)
{
    switch (ink) {
        case Ink::PLAIN:
            return A_NORMAL;
        case Ink::RED:
            return colour ? COLOR_PAIR(PAIR_RED) : A_NORMAL;
        case Ink::YELLOW:
            return colour ? COLOR_PAIR(PAIR_YELLOW) : A_NORMAL;
        case Ink::BLUE:
            return colour ? COLOR_PAIR(PAIR_BLUE) : A_NORMAL;
        case Ink::GREEN:
            return colour ? COLOR_PAIR(PAIR_GREEN) : A_NORMAL;
        case Ink::DIM:
            return A_DIM;
        case Ink::BOLD:
            return A_BOLD;
        case Ink::BAR:
            return A_REVERSE;
    }
    return A_NORMAL;
}

// The keys of the library's that the review binds, in its codes.
int review_key(int key)
{
    switch (key) {
        case KEY_UP:
            return REVIEW_KEY_UP;
        case KEY_DOWN:
            return REVIEW_KEY_DOWN;
        case KEY_LEFT:
            return REVIEW_KEY_LEFT;
        case KEY_RIGHT:
            return REVIEW_KEY_RIGHT;
        case KEY_PPAGE:
            return REVIEW_KEY_PAGE_UP;
        case KEY_NPAGE:
            return REVIEW_KEY_PAGE_DOWN;
        case KEY_HOME:
            return REVIEW_KEY_HOME;
        case KEY_END:
            return REVIEW_KEY_END;
        default:
            return key;
    }
}

void start_noting(Terminal *terminal)
{
    for (int i = 0; i < TERMINAL_SIGNAL_COUNT; i++) {
        int sig = TERMINAL_SIGNALS[i];
        terminal->caught[i] = false;
        if (sigaction(sig, nullptr, &terminal->saved[i]) != 0) continue;
        // What the parent ignores stays ignored (a shell without job
        // control ignores SIGTSTP; nohup ignores SIGHUP).
        if (terminal->saved[i].sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = note_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        terminal->caught[i] = sigaction(sig, &action, nullptr) == 0;
    }
}

void stop_noting(Terminal *terminal)
{
    for (int i = 0; i < TERMINAL_SIGNAL_COUNT; i++)
        if (terminal->caught[i]) sigaction(TERMINAL_SIGNALS[i], &terminal->saved[i], nullptr);
}

void close_pipe(Terminal *terminal)
{
    wake_fd = -1;
    for (int &fd : terminal->wake) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

// Follows the window's size, which the terminal's driver knows.
void follow_size()
{
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resize_term(size.ws_row, size.ws_col);
}

// Gives the terminal back, stops until the shell resumes the process, and
// takes the terminal again.
void suspend(Terminal *terminal)
{
    endwin();
    int index = 0;
    while (TERMINAL_SIGNALS[index] != SIGTSTP) index++;
    struct sigaction noting;
    sigaction(SIGTSTP, &terminal->saved[index], &noting);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigset_t before;
    sigprocmask(SIG_UNBLOCK, &stop, &before);
    // The saved handler is the default one here: SIGTSTP stops the process.
    raise(SIGTSTP);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    sigaction(SIGTSTP, &noting, nullptr);
    reset_prog_mode();
    follow_size();
    clearok(curscr, TRUE);
}

// What the noted signal asks for.
void handle_signal(Terminal *terminal, int sig, TerminalInput *input)
{
    input->signal = sig;
    switch (sig) {
        case SIGWINCH:
            follow_size();
            input->event = TerminalEvent::RESIZE;
            return;
        case SIGTSTP:
            suspend(terminal);
            input->event = TerminalEvent::RESIZE;
            return;
        case SIGCONT:
            // Resumed after a stop that was not ours: the shell may have
            // set the terminal's modes meanwhile.
            reset_prog_mode();
            follow_size();
            clearok(curscr, TRUE);
            input->event = TerminalEvent::RESIZE;
            return;
        case SIGHUP:
            input->event = TerminalEvent::HANGUP;
            return;
        default:
            input->event = TerminalEvent::INTERRUPT;
            return;
    }
}

// Terminal_Open in the terminal's character set.
bool open_screen(Terminal *terminal, bool colour, std::string *why)
{
    if (pipe2(terminal->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        *why = "cannot watch for signals";
        return false;
    }
    wake_fd = terminal->wake[1];
    // Before the library starts: it catches only the signals that nobody
    // catches yet.
    start_noting(terminal);
    // The window's size, not LINES and COLUMNS of the environment, which a
    // resize leaves stale.
    use_env(TRUE);
    use_tioctl(TRUE);
    SCREEN *screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) {
        Terminal_Usable(why);
        if (why->empty()) *why = "the terminal cannot be set up";
        return false;
    }
    terminal->screen = screen;
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(ESCAPE_WAIT_MS);
    curs_set(0);
    terminal->colour = colour && has_colors();
    if (terminal->colour) {
        start_color();
        use_default_colors();
        init_pair(PAIR_RED, COLOR_RED, -1);
        init_pair(PAIR_YELLOW, COLOR_YELLOW, -1);
        init_pair(PAIR_BLUE, COLOR_BLUE, -1);
        init_pair(PAIR_GREEN, COLOR_GREEN, -1);
    }
    return true;
}

}  // namespace

bool Terminal_Open(Terminal *terminal, bool colour, std::string *why)
{
    terminal->characters = newlocale(LC_CTYPE_MASK, "", nullptr);
    bool opened = false;
    {
        InCharacters characters(*terminal);
        opened = open_screen(terminal, colour, why);
    }
    if (!opened) Terminal_Close(terminal);
    return opened;
}

void Terminal_Size(const Terminal &, int *height, int *width)
{
    *height = LINES;
    *width = COLS;
}

void Terminal_Draw(Terminal *terminal, const std::vector<StyledLine> &screen, bool anew)
{
    InCharacters characters(*terminal);
    if (anew) clearok(curscr, TRUE);
    erase();
    for (size_t row = 0; row < screen.size() && static_cast<int>(row) < LINES; row++) {
        move(static_cast<int>(row), 0);
        for (const StyledRun &run : screen[row].runs) {
            attrset(attribute_of(run.ink, terminal->colour));
            // The lower right corner cannot take the cursor after its
            // character; the character is shown all the same.
            addnstr(run.text.data(), static_cast<int>(run.text.size()));
        }
    }
    attrset(A_NORMAL);
    refresh();
}

bool Terminal_Wait(Terminal *terminal, int timeout_ms, TerminalInput *input)
{
    InCharacters characters(*terminal);
    bool readable = false;
    int empty_reads = 0;
    for (;;) {
        int key = getch();
        if (key == KEY_RESIZE) {
            input->event = TerminalEvent::RESIZE;
            return true;
        }
        if (key != ERR) {
            input->event = TerminalEvent::KEY;
            input->key = review_key(key);
            return true;
        }
        // Input that poll saw and a read did not find twice in a row is
        // the end of a terminal that went away without saying so.
        if (readable && ++empty_reads == 2) {
            input->event = TerminalEvent::HANGUP;
            return true;
        }
        struct pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {terminal->wake[0], POLLIN, 0}};
        int ready = poll(watched, 2, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        unsigned char sig = 0;
        if ((watched[1].revents & POLLIN) != 0 && read(terminal->wake[0], &sig, 1) == 1) {
            handle_signal(terminal, sig, input);
            return true;
        }
        // A closed terminal reads as the end of its input.
        if ((watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            input->event = TerminalEvent::HANGUP;
            return true;
        }
        readable = (watched[0].revents & POLLIN) != 0;
    }
}

void Terminal_Close(Terminal *terminal)
{
    {
        InCharacters characters(*terminal);
        if (terminal->screen != nullptr) {
            endwin();
            delscreen(static_cast<SCREEN *>(terminal->screen));
            terminal->screen = nullptr;
        }
    }
    stop_noting(terminal);
    close_pipe(terminal);
    if (terminal->characters != nullptr) freelocale(terminal->characters);
    terminal->characters = nullptr;
}

}  // namespace velk::cli
