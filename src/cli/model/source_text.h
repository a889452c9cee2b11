#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

namespace velk::cli {

// The #source section as the library's tokenizer reads it: its tokens
// (strings among them), and its comments, which are what lies between two
// tokens besides white space. The tokenizer ends a "#" comment only at a
// line feed; velk breaks lines at "\r" too, so it also reads the section
// with every lone "\r" taken as a line feed, and keeps both readings.

// A span of bytes of the file, [start, end).
struct TextSpan {
    size_t start;
    size_t end;
};

struct SourceToken {
    size_t start;
    size_t end;
    int kind;  // the tokenizer's kind (a character code, or a named kind)
};

struct SourceView {
    bool known = false;                   // tokenized (false: no memory to)
    std::vector<SourceToken> tokens;      // the compiler's, in the file
    std::vector<TextSpan> comments;       // the compiler's: "#" up to a line feed
    std::vector<TextSpan> line_comments;  // velk's: "#" up to any line break
    // velk's tokens, where they differ from the compiler's (a file of lone
    // "\r" breaks); empty otherwise: SourceView_LineTokens gives either.
    std::vector<SourceToken> line_tokens;
    bool open_string = false;  // the last token is a string the text ends inside
    // The lines a comment hides from the compiler in a file of lone "\r"
    // breaks: the part of each compiler comment after its first such break
    // that holds more than white space.
    std::vector<TextSpan> hidden;
    size_t code_end = 0;  // one past the last token; the section's start when none
};

// The view of the length bytes at offset of text.
SourceView SourceView_Of(std::string_view text, size_t offset, size_t length);

// The tokens as velk reads the section, lone "\r" breaks and all.
const std::vector<SourceToken> &SourceView_LineTokens(const SourceView &view);

// The token of tokens (ordered) that holds offset, or null.
const SourceToken *SourceView_TokenAt(const std::vector<SourceToken> &tokens, size_t offset);

// The comment of comments (ordered, as a view keeps them) that holds
// offset, or null.
const TextSpan *SourceView_CommentAt(const std::vector<TextSpan> &comments, size_t offset);

}  // namespace velk::cli
