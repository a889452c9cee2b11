#pragma once
#include <string>
#include <string_view>

#include "velk/utils/error.h"

namespace velk::cli {

// Colour in velk's output: decided once per stream, applied word by word.

// Whether each output stream gets colour sequences.
struct Style {
    bool out = false;  // standard output
    bool err = false;  // standard error
};

enum class Colour {
    RED,     // aborted cases, errors
    YELLOW,  // failed cases, the differing instruction
    BLUE,    // passed cases
    GREEN,   // carets under source spans, rewritten files
    DIM,     // context rows and gutters
    BOLD,    // headings
};

// text wrapped in the colour's sequence and the reset sequence when on,
// text as it is otherwise.
std::string Paint(bool on, Colour colour, std::string_view text);

// The length of the well-formed UTF-8 sequence at text[i], or 0 when none
// starts there (an ASCII byte, an overlong form, a surrogate, a value past
// U+10FFFF, a stray or missing continuation byte).
size_t Utf8_SequenceLength(std::string_view text, size_t i);

// text with every control byte (below 0x20, and 0x7F) written as an escape:
// \n, \t and \r, the others as \xNN, and so is every byte that is not
// part of well-formed UTF-8 (a Latin-1 byte, one byte cut from a character);
// with escape_backslash a backslash is doubled too, so that the escapes
// cannot be mistaken for the text. File names and strings go through here
// before they reach a terminal, where a raw escape byte would move the
// cursor or recolour what follows and a broken character garble it; with
// keep_layout tabs, carriage returns and line feeds pass as they are. This
// is the one way any text of a case or a file name reaches a terminal.
std::string Printable(std::string_view text, bool escape_backslash = false,
                      bool keep_layout = false);

// text in double quotes, as a C string literal writes it: Printable with
// backslashes doubled, and each double quote written \", so that a quote
// inside cannot be taken for the end ("say \"hi\"").
std::string Printable_Quoted(std::string_view text);

// A line of a file as a terminal shows it: Printable, its layout kept.
inline std::string Printable_Line(std::string_view text)
{
    return Printable(text, false, true);
}

// The message of a report whole, as data: a NUL byte in it (a "%c" of one)
// kept, and, when the report names its place in text, a quoted piece of
// that place which a NUL byte cut short given back in full. Printable then
// shows the NUL as \x00 where C strings would drop it and what follows.
std::string Report_Message(const Error *error, std::string_view text = {});

}  // namespace velk::cli
