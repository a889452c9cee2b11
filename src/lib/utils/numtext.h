#pragma once
#include <cstdint>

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

// length (at least 1) digits. *value is strtoll's result: INT64_MAX after NUMTEXT_RANGE.
NumTextStatus NumText_ToInt64(const char *text, int length, int64_t *value);
// length (at least 1) bytes: digits [ "." digits ]. *value is strtod's
// result, also after NUMTEXT_RANGE (infinity, or a tiny or zero value); it is
// untouched after NUMTEXT_NO_MEMORY. errno is left as it was.
NumTextStatus NumText_ToDouble(const char *text, int length, double *value);
