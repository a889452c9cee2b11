#pragma once
#include <string>
#include <string_view>

#include "cli/command/options.h"
#include "velk/utils/source.h"

// What velk reduce keeps of a failure while it shrinks the input, decided in
// the process with the library: no program is started per try.

namespace velk::cli {

// What the input is read as, fixed by its first bytes for the whole run.
enum class InputKind {
    SOURCE,  // plain Velk source, compiled as velk compile does
    CASE,    // a test case, run as velk-test runs it
};

// How a text fared: whether it fails, and the two signatures a candidate is
// compared by.
struct Outcome {
    bool fails = false;
    std::string same;     // "stage|Heading :: message", or "compare|line"
    std::string heading;  // "stage|Heading", or "compare|kind"
};

// The text as a Source holding all of its bytes, zero bytes included, as a
// file loaded from disk holds them; null when there is no memory for it.
Source *Reduce_Source(std::string_view text);

// A test case when the first text that is not white space is a directive.
InputKind Reduce_KindOf(std::string_view text);

// Runs text through the library as kind says.
Outcome Reduce_Judge(InputKind kind, std::string_view text);

// Whether candidate fails as reference does, under mode.
bool Reduce_SameFailure(const Outcome &reference, const Outcome &candidate, KeepMode mode);

// velk-test's comparison line with its indexes removed (the "at index N"
// words); with values false, also the opcode name and the values compared,
// so that only the kind of difference is left.
std::string Reduce_DifferenceKind(std::string_view log, bool values);

}  // namespace velk::cli
