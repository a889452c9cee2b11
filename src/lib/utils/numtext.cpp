#include "velk/utils/numtext.h"

#include <cerrno>
#include <cfloat>
#include <cstdlib>
#include <cstring>

#include "velk/utils/assert.h"
#include "velk/utils/heap.h"

// Internal to the library, kept out of the names a program linking it may use.
namespace velk_internal {
using namespace velk;

namespace {

// Nineteen decimal digits always fit 64 unsigned bits.
constexpr int MAX_MANTISSA_DIGITS = 19;

// Integers up to 2^53 are doubles exactly, and so are the powers of ten up
// to 10^22. One multiplication or division of two exact doubles is rounded
// once, to nearest, exactly as strtod rounds the decimal value: that is the
// whole fast path.
static_assert(FLT_EVAL_METHOD == 0, "double operations round to double, not to a wider type");
constexpr uint64_t MAX_EXACT_MANTISSA = uint64_t{1} << 53;
constexpr int MAX_EXACT_POWER = 22;
constexpr double exact_powers[MAX_EXACT_POWER + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};

constexpr uint64_t powers_of_ten[MAX_MANTISSA_DIGITS + 1] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
    10000000000000000000ull,
};

// Texts up to this long are copied to the stack for strtod.
constexpr int LOCAL_COPY = 128;

unsigned digit_of(char c)
{
    unsigned d = static_cast<unsigned>(c - '0');
    VELK_ASSERT(d <= 9);
    return d;
}

// strtod on a NUL-terminated copy of the text, with errno kept as it was.
NumTextStatus convert_with_strtod(const char *text, int length, double *value)
{
    char local[LOCAL_COPY];
    char *copy = local;
    if (length >= LOCAL_COPY) {
        copy = static_cast<char *>(Heap_Malloc(static_cast<size_t>(length) + 1));
        if (copy == nullptr) return NUMTEXT_NO_MEMORY;
    }
    memcpy(copy, text, static_cast<size_t>(length));
    copy[length] = '\0';
    int saved_errno = errno;
    errno = 0;
    *value = strtod(copy, nullptr);
    bool range = errno == ERANGE;
    errno = saved_errno;
    if (copy != local) Heap_Free(copy);
    return range ? NUMTEXT_RANGE : NUMTEXT_OK;
}

}  // namespace

NumTextStatus NumText_ToLongInt64(const char *text, int length, int64_t *value)
{
    VELK_ASSERT(text != NULL);
    VELK_ASSERT(length > NUMTEXT_UNCHECKED_INT_DIGITS);
    int unchecked = NUMTEXT_UNCHECKED_INT_DIGITS;
    uint64_t v = 0;
    int i = 0;
    for (; i < unchecked; i++) v = v * 10 + digit_of(text[i]);
    for (; i < length; i++) {
        unsigned d = digit_of(text[i]);
        if (v > (static_cast<uint64_t>(INT64_MAX) - d) / 10) {
            *value = INT64_MAX;
            return NUMTEXT_RANGE;
        }
        v = v * 10 + d;
    }
    *value = static_cast<int64_t>(v);
    return NUMTEXT_OK;
}

NumTextStatus NumText_ToDouble(const char *text, int length, double *value)
{
    VELK_ASSERT(text != NULL);
    VELK_ASSERT(length > 0);
    // The common short literal in one pass: all its digits (at most 19, so
    // they fit 64 bits) make the mantissa, the digits after the point the
    // negative exponent. When both are exact doubles, the one division is
    // rounded exactly as strtod rounds, like the general path below, which
    // strips zeros first and so gives the same value.
    if (length <= MAX_MANTISSA_DIGITS) {
        uint64_t digits = 0;
        int point = -1;
        for (int i = 0; i < length; i++) {
            if (text[i] == '.') {
                VELK_ASSERT(point < 0);
                point = i;
                continue;
            }
            digits = digits * 10 + digit_of(text[i]);
        }
        int fraction_digits = point < 0 ? 0 : length - 1 - point;
        if (digits <= MAX_EXACT_MANTISSA && fraction_digits <= MAX_EXACT_POWER) {
            *value = static_cast<double>(digits) / exact_powers[fraction_digits];
            return NUMTEXT_OK;
        }
    }
    // The value is mantissa * 10^exponent. Zeros after the last nonzero digit
    // are held back (pending) rather than multiplied in, so that 2.50 or
    // 1000.0 keep a small mantissa.
    uint64_t mantissa = 0;
    int mantissa_digits = 0;
    int pending_zeros = 0;
    int exponent = 0;
    bool after_point = false;
    for (int i = 0; i < length; i++) {
        char c = text[i];
        if (c == '.') {
            VELK_ASSERT(!after_point);
            after_point = true;
            continue;
        }
        unsigned d = digit_of(c);
        if (after_point) exponent--;
        if (d == 0) {
            if (mantissa != 0) pending_zeros++;
            continue;
        }
        if (mantissa_digits + pending_zeros + 1 > MAX_MANTISSA_DIGITS)
            return convert_with_strtod(text, length, value);
        mantissa = (mantissa * powers_of_ten[pending_zeros]) * 10 + d;
        mantissa_digits += pending_zeros + 1;
        pending_zeros = 0;
    }
    exponent += pending_zeros;
    if (mantissa == 0) {
        *value = 0.0;
        return NUMTEXT_OK;
    }
    if (mantissa > MAX_EXACT_MANTISSA || exponent < -MAX_EXACT_POWER || exponent > MAX_EXACT_POWER)
        return convert_with_strtod(text, length, value);
    double m = static_cast<double>(mantissa);
    *value = exponent < 0 ? m / exact_powers[-exponent] : m * exact_powers[exponent];
    return NUMTEXT_OK;
}

}  // namespace velk_internal
