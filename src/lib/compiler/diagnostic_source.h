#pragma once
// A Velk text as the compiler's tokenizer reads it, for located
// diagnostics: where its code ends, and the first lines a "#" comment hides
// from the compiler. Internal to the library.
#include <cstddef>
#include <string_view>

namespace velk_internal {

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
