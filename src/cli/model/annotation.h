#pragma once
#include <cstddef>
#include <string_view>

namespace velk::cli {

// The marker that starts every annotation of an expected diagnostic: a
// comment of the #source section that starts with it, or in #bytecode the
// text from it (outside a string) to the end of its line. After the marker,
// one ANNOTATION_ABOVE per line points at a line above the annotation's, one
// ANNOTATION_BELOW per line at a line below it.
inline constexpr std::string_view ANNOTATION_MARKER = "#~";
inline constexpr char ANNOTATION_ABOVE = '^';
inline constexpr char ANNOTATION_BELOW = 'v';

// Whether an annotation's marker starts at offset at of text.
inline bool Annotation_StartsAt(std::string_view text, size_t at)
{
    return at <= text.size() && text.substr(at, ANNOTATION_MARKER.size()) == ANNOTATION_MARKER;
}

}  // namespace velk::cli
