/*
 * Makes text fit for a terminal: wraps it in colour sequences, turns control bytes into visible
 * escapes and restores quoted text that an error message cut at a NUL. The functions share no
 * state. Printable also escapes the ESC byte, so it has to run before Paint, not after.
 */
#include "cli/command/style.h"

namespace velk::cli {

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
// Checks the count only: BOLD has index 5, so six entries are needed, but two swapped entries
// would still compile.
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

std::string Printable(std::string_view text, bool escape_backslash, bool keep_layout)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, a UTF-8 byte such as 0xc3 would be negative and be escaped as
        // below 0x20.
        unsigned char c = static_cast<unsigned char>(ch);
        bool layout = c == '\n' || c == '\t' || c == '\r';
        // The blank only steers the branches below; the last one appends ch, the original byte.
        if (layout && keep_layout) c = ' ';  // passes as a printing byte
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            constexpr char HEX[] = "0123456789abcdef";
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

std::string Report_Message(const Error *error, std::string_view text)
{
    std::string message(error->message, static_cast<size_t>(error->length));
    if (!Error_HasPosition(error)) return message;
    size_t offset = static_cast<size_t>(error->pos_offset);
    size_t length = static_cast<size_t>(error->pos_length);
    // Testing offset first keeps the subtraction from wrapping below zero.
    if (offset > text.size() || length > text.size() - offset) return message;
    std::string_view place = text.substr(offset, length);
    size_t nul = place.find('\0');
    if (nul == std::string_view::npos) return message;
    // For a place of a, NUL, b this looks for "a" with its quotes; the first match is replaced by
    // all three bytes, quoted.
    std::string cut = "\"" + std::string(place.substr(0, nul)) + "\"";
    size_t at = message.find(cut);
    if (at != std::string::npos) message.replace(at, cut.size(), "\"" + std::string(place) + "\"");
    return message;
}

}  // namespace velk::cli
