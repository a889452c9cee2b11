/*
 * Prepares text for a terminal: Paint adds colour, the Printable functions make bytes visible, and
 * Report_Message restores what a NUL byte cut from a message. Printable relies on
 * Utf8_SequenceLength to tell whole characters, which it copies, from broken bytes, which it
 * escapes. Escaping has to come before painting, or the colour sequences would be escaped too.
 */
#include "cli/term/style.h"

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

size_t Utf8_SequenceLength(std::string_view text, size_t i)
{
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n;
    unsigned int min;
    unsigned int value;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, min = 0x80, value = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, min = 0x800, value = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, min = 0x10000, value = c & 0x07u;
    } else {
        return 0;
    }
    // A character cut off by the end of text counts as malformed, and the loop below never reads
    // past the end.
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; k++) {
        unsigned char d = static_cast<unsigned char>(text[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (d & 0x3Fu);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below min 0x800, and F4
    // 90 80 80 to 0x110000.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return n;
}

std::string Printable(std::string_view text, bool escape_backslash, bool keep_layout)
{
    constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        char ch = text[i];
        unsigned char c = static_cast<unsigned char>(ch);
        bool layout = c == '\n' || c == '\t' || c == '\r';
        // Only c changes; the last branch appends ch, so the original byte is what comes out.
        if (layout && keep_layout) c = ' ';  // passes as a printing byte
        if (c >= 0x80) {
            size_t n = Utf8_SequenceLength(text, i);
            if (n > 0) {
                out.append(text, i, n);
                // The loop's own i++ steps over the last byte of the sequence.
                i += n - 1;
            } else {
                out += "\\x";
                out += HEX[c >> 4];
                out += HEX[c & 15];
            }
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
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

std::string Printable_Quoted(std::string_view text)
{
    std::string out = "\"";
    // Quotes are escaped after Printable has doubled the backslashes, so the backslash added here
    // stays single: a"b becomes a\"b.
    for (char c : Printable(text, true)) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string Report_Message(const Error *error, std::string_view text)
{
    std::string message(error->message, static_cast<size_t>(error->length));
    if (!Error_HasPosition(error)) return message;
    size_t offset = static_cast<size_t>(error->pos_offset);
    size_t length = static_cast<size_t>(error->pos_length);
    // Subtracting instead of adding offset and length keeps the check from wrapping round.
    if (offset > text.size() || length > text.size() - offset) return message;
    std::string_view place = text.substr(offset, length);
    size_t nul = place.find('\0');
    if (nul == std::string_view::npos) return message;
    // For a place holding a, NUL, b, this looks for "a" in the message and puts the whole place
    // between the quotes; a message without it is returned unchanged.
    std::string cut = "\"" + std::string(place.substr(0, nul)) + "\"";
    size_t at = message.find(cut);
    if (at != std::string::npos) message.replace(at, cut.size(), "\"" + std::string(place) + "\"");
    return message;
}

}  // namespace velk::cli
