#pragma once
#include <cstddef>
#include <cstdint>

#include "velk/utils/assert.h"

// Internal to the library, kept out of the names a program linking it may use.
namespace velk_internal {
using namespace velk;

// Conversions of the decimal literal texts of Velk source (one or more
// digits, for floats optionally followed by "." and one or more digits) that
// give exactly what strtoll (base 10) and strtod give on a NUL-terminated
// copy of the text, range errors included, without the copy in the common
// cases. The texts need not be NUL-terminated.

enum NumTextStatus {
    NUMTEXT_OK,
    NUMTEXT_RANGE,      // where strtoll or strtod report ERANGE
    NUMTEXT_NO_MEMORY,  // a text too long for the local copy, and the heap refused
};

// Eighteen decimal digits never reach 2^63: so many need no overflow check.
constexpr int NUMTEXT_UNCHECKED_INT_DIGITS = 18;

// NumText_ToInt64 for texts of more than NUMTEXT_UNCHECKED_INT_DIGITS digits.
NumTextStatus NumText_ToLongInt64(const char *text, int length, int64_t *value);

// length (at least 1) digits. *value is strtoll's result: INT64_MAX after NUMTEXT_RANGE.
// Inline for the short texts nearly every literal has: a loop of a few steps.
inline NumTextStatus NumText_ToInt64(const char *text, int length, int64_t *value)
{
    VELK_ASSERT(text != NULL);
    VELK_ASSERT(length > 0);
    if (length > NUMTEXT_UNCHECKED_INT_DIGITS) return NumText_ToLongInt64(text, length, value);
    uint64_t v = 0;
    for (int i = 0; i < length; i++) {
        unsigned d = static_cast<unsigned>(text[i] - '0');
        VELK_ASSERT(d <= 9);
        v = v * 10 + d;
    }
    *value = static_cast<int64_t>(v);
    return NUMTEXT_OK;
}
// length (at least 1) bytes: digits [ "." digits ]. *value is strtod's
// result, also after NUMTEXT_RANGE (infinity, or a tiny or zero value); it is
// untouched after NUMTEXT_NO_MEMORY. errno is left as it was.
NumTextStatus NumText_ToDouble(const char *text, int length, double *value);

}  // namespace velk_internal
