/*
 * Makes, moves and applies sets of byte-range replacements; the offsets in a set refer to the text
 * as it was before any of its edits.
 */
#include "cli/reduce/edit.h"

#include <algorithm>

namespace velk::cli {

bool Edit_Apply(std::string_view text, Candidate candidate, std::string *out)
{
    std::sort(candidate.begin(), candidate.end(),
              [](const Edit &a, const Edit &b) { return a.begin < b.begin; });
    std::string result;
    result.reserve(text.size());
    size_t at = 0;
    for (const Edit &edit : candidate) {
        // at is the end of the previous edit, so a begin below it means overlap; *out is still
        // unwritten here.
        if (edit.begin < 0 || edit.end < edit.begin ||
            static_cast<size_t>(edit.end) > text.size() || static_cast<size_t>(edit.begin) < at)
            return false;
        result.append(text.substr(at, static_cast<size_t>(edit.begin) - at));
        result += edit.text;
        at = static_cast<size_t>(edit.end);
    }
    result.append(text.substr(at));
    *out = std::move(result);
    return true;
}

Candidate Edit_Shift(Candidate candidate, int base)
{
    for (Edit &edit : candidate) {
        edit.begin += base;
        edit.end += base;
    }
    return candidate;
}

Candidate Edit_Keep(Span whole, Span keep, std::string suffix)
{
    Candidate candidate;
    // Whole [0, 10) with keep [3, 6) gives two edits: [0, 3) is deleted and [6, 10) becomes
    // suffix.
    candidate.push_back({whole.begin, keep.begin, {}});
    candidate.push_back({keep.end, whole.end, std::move(suffix)});
    return candidate;
}

}  // namespace velk::cli
