#pragma once
// A Velk text as the compiler's tokenizer reads it, for located
// diagnostics and for the tools that show a text: its tokens and comments,
// where its code ends, and the first lines a "#" comment hides from the
// compiler. Internal to the library.
#include <cstddef>
#include <string_view>

namespace velk_internal {

// One piece of a text as the tokenizer reads it: a token, or a comment ("#"
// up to a line feed) in the white space between two tokens.
struct TextPiece {
    size_t start;
    size_t end;
    int kind;  // the token's kind, or COMMENT_PIECE
};
constexpr int COMMENT_PIECE = -1;

// Calls visit(context, piece) for each piece of text in order; a visit that
// returns false stops the reading. Only a string the text ends inside
// stops the tokenizer: the tokens before it are read again, and the string
// is one TSTRING piece to the end of the text (*open_string is then true).
// False when a visit stopped it, or without memory, or for a text too long
// to tokenize.
bool TextPieces_Read(std::string_view text, bool (*visit)(void *context, const TextPiece &piece),
                     void *context, bool *open_string);

// The tokenizer ends a "#" comment only at a line feed, while diagnostics
// break lines at a lone "\r" too: in a text of lone "\r" breaks a comment
// runs on over what reads as the following lines.
struct SourceReading {
    bool known;           // tokenized (false: no memory to)
    size_t code_end;      // one past the last token; 0 when there is none
    bool hides;           // a comment hides more than white space
    size_t hidden_start;  // the first such hidden part: after the comment's first "\r"
    size_t hidden_end;    // up to its last byte that is not white space
};

// What the tokenizer reads of text.
void SourceReading_Of(std::string_view text, SourceReading *reading);

}  // namespace velk_internal
