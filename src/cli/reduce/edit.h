#pragma once
#include <string>
#include <string_view>
#include <vector>

// The changes velk reduce tries: a candidate is a few edits of the current
// text, each replacing a byte range by a (short) text.

namespace velk::cli {

// Bytes [begin, end) of a text.
struct Span {
    int begin = 0;
    int end = 0;
};

struct Edit {
    int begin;
    int end;
    std::string text;  // what replaces the bytes; usually nothing
};

// Edits in any order; two of them never overlap (Edit_Apply refuses such a
// candidate).
using Candidate = std::vector<Edit>;

// text with the edits made; false (out untouched) when two edits overlap or
// one lies outside text.
bool Edit_Apply(std::string_view text, Candidate candidate, std::string *out);

// The candidate shifted by base bytes, for a section of a larger text.
Candidate Edit_Shift(Candidate candidate, int base);

// The candidate that replaces whole by the bytes of keep inside it, with
// suffix after them.
Candidate Edit_Keep(Span whole, Span keep, std::string suffix = {});

}  // namespace velk::cli
