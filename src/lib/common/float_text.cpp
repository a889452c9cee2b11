#include "velk/common/float_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velk/utils/assert.h"

namespace velk {

namespace {

// Fraction digits tried by the float search. 17 significant digits identify
// any double; more only help where the digit arithmetic drifts.
constexpr int FLOAT_SEARCH_MAX_FRACTION = 25;
// Significant digits tried for values far from 1, where fraction digits
// alone do not reach: a few past the 17 that identify any double.
constexpr int FLOAT_SEARCH_MAX_SIGNIFICANT = 20;
// Steps the digit-by-digit search may take before it gives up.
constexpr int FLOAT_SEARCH_MAX_NODES = 20000;
// How far the search moves the last digit of each candidate up and down.
constexpr int FLOAT_SEARCH_NEIGHBOURS = 9;

// Whether the candidate text reproduces v; candidates come from printf and
// always have the digits-point-digits shape.
bool reproduces(const char *text, double v)
{
    return Float_FromAssemblerText(text, strlen(text)) == v;
}

// Adds delta (-9..9) to the digit at pos, carrying or borrowing through the
// digits before it; false when the result would need a sign or a new digit.
bool nudge_digit(char *text, size_t pos, int delta)
{
    int i = (int)pos;
    int carry = delta;
    while (i >= 0 && carry != 0) {
        if (text[i] == '.') {
            i--;
            continue;
        }
        int d = text[i] - '0' + carry;
        carry = 0;
        while (d < 0) {
            d += 10;
            carry--;
        }
        while (d > 9) {
            d -= 10;
            carry++;
        }
        text[i] = (char)('0' + d);
        i--;
    }
    return carry == 0;
}

// Tries the text and its neighbours in the digit at position last (moved up
// and down by 1..FLOAT_SEARCH_NEIGHBOURS); copies the first that reproduces v.
bool try_with_neighbours(const char *text, size_t last, double v, char *buf)
{
    size_t n = strlen(text);
    for (int delta = 0; delta <= FLOAT_SEARCH_NEIGHBOURS; delta++) {
        for (int sign = 1; sign >= -1; sign -= 2) {
            if (delta == 0 && sign < 0) continue;
            char candidate[FLOAT_TEXT_MAX];
            memcpy(candidate, text, n + 1);
            if (!nudge_digit(candidate, last, sign * delta)) continue;
            if (reproduces(candidate, v)) {
                memcpy(buf, candidate, n + 1);
                return true;
            }
        }
    }
    return false;
}

// Candidates with a given number of fraction digits: the correctly rounded
// decimal text, as printf writes it.
bool search_with_fraction(double v, int fraction, char *buf)
{
    char text[FLOAT_TEXT_MAX];
    int n = snprintf(text, sizeof text, "%.*f", fraction, v);
    if (n < 0 || n >= (int)sizeof text) return false;
    return try_with_neighbours(text, (size_t)n - 1, v, buf);
}

// Candidates with a given number of significant digits written out in full
// (zeros up to the point, or after it): reaches very large and very small
// values, where the digits that matter are far from the last one.
bool search_with_significant(double v, int digits, char *buf)
{
    char sci[64];
    snprintf(sci, sizeof sci, "%.*e", digits - 1, v);
    char mantissa[32];
    int m = 0;
    const char *p = sci;
    for (; *p != 'e'; p++)
        if (*p != '.') mantissa[m++] = *p;
    int exponent = atoi(p + 1);
    char text[FLOAT_TEXT_MAX];
    int n = 0;
    int point = exponent + 1;  // digits of the mantissa before the point
    if (point <= 0) {
        text[n++] = '0';
        text[n++] = '.';
        for (int i = 0; i < -point; i++) text[n++] = '0';
        if (n + m + 1 > (int)sizeof text) return false;
        memcpy(text + n, mantissa, (size_t)m);
        n += m;
    } else {
        if (point + m + 3 > (int)sizeof text) return false;
        for (int i = 0; i < point; i++) text[n++] = i < m ? mantissa[i] : '0';
        text[n++] = '.';
        for (int i = point; i < m; i++) text[n++] = mantissa[i];
        if (point >= m) text[n++] = '0';
    }
    text[n] = 0;
    size_t last = point <= 0 ? (size_t)n - 1 : (size_t)(m <= point ? m - 1 : m);
    return try_with_neighbours(text, last, v, buf);
}

// Depth-first search for fraction digits after a fixed integer part: at each
// digit the assembler adds d * f to the running value, so the digit that
// brings the value closest to v from below, and its two neighbours, are the
// only useful choices. Bounded by FLOAT_SEARCH_MAX_NODES steps in all.
struct DigitSearch {
    double target;
    char text[FLOAT_TEXT_MAX];
    int nodes;
};

bool search_digits(DigitSearch *s, int len, double value, double f)
{
    if (value == s->target && s->text[len - 1] != '.') {
        s->text[len] = 0;
        return true;
    }
    if (value > s->target || len + 2 >= FLOAT_TEXT_MAX || ++s->nodes > FLOAT_SEARCH_MAX_NODES)
        return false;
    f = f / 10.0;
    double best = std::floor((s->target - value) / f);
    int first = best < 0 ? 0 : best > 9 ? 9 : (int)best;
    const int choices[] = {first, first + 1, first - 1};
    for (int d : choices) {
        if (d < 0 || d > 9) continue;
        s->text[len] = (char)('0' + d);
        if (search_digits(s, len + 1, d * f + value, f)) return true;
    }
    return false;
}

bool search_digit_by_digit(double v, char *buf)
{
    char whole[FLOAT_TEXT_MAX];
    int n = snprintf(whole, sizeof whole, "%.0f", std::floor(v));
    if (n < 0 || n + 2 >= (int)sizeof whole) return false;
    for (int delta = 0; delta <= 2; delta++) {
        DigitSearch s;
        s.target = v;
        s.nodes = 0;
        memcpy(s.text, whole, (size_t)n + 1);
        if (!nudge_digit(s.text, (size_t)n - 1, -delta)) break;
        s.text[n] = '.';
        if (search_digits(&s, n + 1, Float_FromAssemblerText(s.text, (size_t)n), 1.0)) {
            memcpy(buf, s.text, strlen(s.text) + 1);
            return true;
        }
    }
    return false;
}

}  // namespace

double Float_FromAssemblerText(const char *text, size_t len)
{
    size_t i = 0;
    double v = 0.0;
    for (; i < len && text[i] != '.'; i++) {
        double scaled = v * 10.0;
        v = scaled + (text[i] - '0');
    }
    double f = 1.0;
    for (i++; i < len; i++) {
        f = f / 10.0;
        double term = (text[i] - '0') * f;
        v = term + v;
    }
    return v;
}

bool Float_FindAssemblerText(double v, char *buf, int cap)
{
    VELK_ASSERT(buf != NULL);
    if (!std::isfinite(v) || std::signbit(v) || cap < FLOAT_TEXT_MAX) return false;
    for (int fraction = 1; fraction <= FLOAT_SEARCH_MAX_FRACTION; fraction++)
        if (search_with_fraction(v, fraction, buf)) return true;
    for (int digits = 1; digits <= FLOAT_SEARCH_MAX_SIGNIFICANT; digits++)
        if (search_with_significant(v, digits, buf)) return true;
    return search_digit_by_digit(v, buf);
}

}  // namespace velk
