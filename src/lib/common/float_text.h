#pragma once
#include <cstddef>

namespace velk {
#pragma GCC visibility push(default)

// Float operands in the bytecode text. The text has no sign and no exponent:
// digits, a point, digits. The assembler turns it into a double by a fixed
// sequence of operations, digit by digit, rather than by correct rounding, so
// the value a text stands for is defined here, once, and the search for the
// text of a given value runs the very same arithmetic.

// Longest text Float_FindAssemblerText writes, terminator included: the
// integer part of the largest double has 309 digits.
constexpr int FLOAT_TEXT_MAX = 400;

// The value the assembler computes for the digits-point-digits text at text:
// v = v * 10 + d before the point; f = f / 10, v = d * f + v after it.
double Float_FromAssemblerText(const char *text, size_t len);

// Finds a digits-point-digits text that the assembler turns into a float equal
// to v, and writes it to buf (cap >= FLOAT_TEXT_MAX). False when none is found.
bool Float_FindAssemblerText(double v, char *buf, int cap);

#pragma GCC visibility pop
}  // namespace velk
