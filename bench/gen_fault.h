#pragma once
// Faults placed deep inside generated programs, for the reducer's benchmark:
// one statement or token that makes the whole program abort.
#include <cstdint>
#include <string>

// The program with one fault of kind "break" (a break outside any loop),
// "paren" (an unclosed parenthesis) or "integer" (an integer too big for 64
// bits), at the most deeply indented line of its middle part where the
// compiler then reports that fault; false when there is no such place.
bool Gen_Fault(const std::string &program, const std::string &kind, std::string *out);
