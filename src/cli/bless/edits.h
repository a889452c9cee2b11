#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace velk::cli {

// Edits of a text, made in one pass: each replaces a byte range of the old
// text, so that every byte no edit covers stays.
struct TextEdit {
    size_t pos;
    size_t len;  // bytes of the old text replaced
    std::string text;
};

// The len bytes at text with edits made, in the order of their positions
// (edits at one position in the order given). False when two edits overlap
// or one runs past the end.
bool Edits_Apply(const char *text, size_t len, std::vector<TextEdit> edits, std::string *out);

}  // namespace velk::cli
