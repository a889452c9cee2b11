// The terminal type's description, apart from the rest of the terminal:
// <term.h> defines macros (lines, columns) that would rewrite the review's
// own names.
#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cstdlib>

#include "cli/review/terminal.h"

namespace velk::cli {

bool Terminal_Usable(std::string *why)
{
    why->clear();
    const char *name = getenv("TERM");
    std::string type = std::string("the terminal type '") + (name != nullptr ? name : "") + "'";
    int status = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &status) != OK) {
        *why = type + " is not known to this system";
        return false;
    }
    // cup is a string capability, so the answer is null or the string.
    bool placed = tigetstr("cup") != nullptr;
    del_curterm(cur_term);
    if (!placed) *why = type + " cannot place its cursor";
    return placed;
}

}  // namespace velk::cli
