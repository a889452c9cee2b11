/*
 * Wraps text in terminal colour sequences and rewrites control bytes as visible escapes. Text that
 * needs both must pass through Printable before Paint, because Printable would turn the escape
 * byte of Paint's own sequences into the characters \x1b.
 */
#include "cli/style.h"

namespace {

// The sequence of each Colour, in the order of the enumeration.
constexpr std::string_view colour_sequences[] = {
    "\033[0;31m",  // RED
    "\033[0;33m",  // YELLOW
    "\033[0;34m",  // BLUE
    "\033[0;32m",  // GREEN
    "\033[2m",     // DIM
    "\033[1m",     // BOLD
};
static_assert(sizeof colour_sequences / sizeof colour_sequences[0] ==
                  static_cast<size_t>(Colour::BOLD) + 1,
              "one sequence per colour");

constexpr std::string_view RESET = "\033[0m";

}  // namespace

std::string Paint(bool on, Colour colour, std::string_view text)
{
    if (!on) return std::string(text);
    std::string painted(colour_sequences[static_cast<size_t>(colour)]);
    painted += text;
    painted += RESET;
    return painted;
}

std::string Printable(std::string_view text, bool escape_backslash)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass the test for c <
        // 0x20; unsigned, bytes from 0x80 up go through unchanged.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            constexpr char HEX[] = "0123456789abcdef";
            // The high half comes first: 0x1B gives HEX[1] and HEX[11], so \x1b.
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else if (c == '\\' && escape_backslash) {
            out += "\\\\";
        } else {
            out += ch;
        }
    }
    return out;
}
