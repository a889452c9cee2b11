#pragma once
#include <cstddef>
#include <string>

#include "cli/command/style.h"
#include "velk/common/executable.h"

using namespace velk;

namespace velk::cli {

// The listing that velk compile and velk assemble print and that --bless
// writes into test cases: the disassembler's bytecode text, optionally with
// the line and column every instruction came from.

// The text that the spans of a program point into, as lines are counted in
// it: spans are offsets from base within the len bytes at text (a test
// case's #source section lies at base within its file).
struct SpanText {
    const char *text;
    size_t len;
    size_t base;
};

// Why a program has no listing: the disassembler's message and the
// instruction it is about.
struct ListingFailure {
    int index = -1;
    std::string message;
};

// The program as bytecode text: labels "L<n>:" on lines of their own, every
// instruction indented and ended by ";". With positions set, each
// instruction line starts with the LINE:COLUMN of its span instead of the
// indentation. False with *failure filled when an operand has no text.
bool Listing_Render(Executable *exe, const SpanText *positions, std::string *out,
                    ListingFailure *failure);

// The failure as "NAME:LINE:COL: MESSAGE" and the snippet of the
// instruction's span, each line ended by a line feed.
std::string Listing_DescribeFailure(Executable *exe, const ListingFailure &failure,
                                    const char *name, const SpanText &where, bool colour);

}  // namespace velk::cli
