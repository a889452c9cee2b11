#pragma once
#include <cstddef>
#include <cstring>

namespace velk_internal {
using namespace velk;

// Copies n bytes between two texts that do not overlap. Names, keys and most
// string literals are a few bytes long: two overlapping moves of a fixed size
// (three single bytes below 4) copy any length up to 16 bytes, far cheaper
// than a call; longer texts take the library's memcpy.
inline void copy_short_bytes(char *to, const char *from, size_t n)
{
    if (n >= 8 && n <= 16) {
        memcpy(to, from, 8);
        memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        memcpy(to, from, 4);
        memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0 && n < 4) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    } else {
        memcpy(to, from, n);
    }
}

}  // namespace velk_internal
