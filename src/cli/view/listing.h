#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "cli/term/style.h"
#include "cli/model/program.h"
#include "cli/model/textpos.h"
#include "velk/common/executable.h"

namespace velk::cli {

// The listing that velk compile and velk assemble print and that --bless
// writes into test cases: the bytecode text of a decoded program, as the
// library's disassembler writes it, optionally with the line and column
// every instruction came from.

// The text that the spans of a program point into: spans are offsets from
// base in the text that lines indexes (a test case's #source section lies at
// base within its file), and the text the program was read from ends at end.
struct SpanText {
    const LineIndex *lines;
    size_t base;
    size_t end;
};

// Why a program has no listing: the message and the instruction it is about.
struct ListingFailure {
    int index = -1;
    std::string message;
};

// The program as bytecode text: labels "L<n>:" on lines of their own, every
// instruction indented and ended by ";". With positions set, each
// instruction line starts with the LINE:COLUMN of its span instead of the
// indentation. False with *failure filled when an operand has no text (a
// string holding a double quote, a negative integer, a float that no
// decimal text reproduces).
bool Listing_Render(const Program &program, const SpanText *positions, std::string *out,
                    ListingFailure *failure);
// The same for an executable, decoded first.
bool Listing_Render(Executable *exe, const SpanText *positions, std::string *out,
                    ListingFailure *failure);

// The heading of a listing's failure, in the form of every located message.
constexpr const char *LISTING_ERROR_HEADING = "Listing Error";

// The failure as every located message is shown, "NAME:LINE:COL: Listing
// Error :: MESSAGE" and the snippet of the instruction's span ("NAME:
// Listing Error :: MESSAGE" when no instruction is named), each line ended
// by a line feed; name is printed through Printable.
std::string Listing_DescribeFailure(const Program &program, const ListingFailure &failure,
                                    std::string_view name, const SpanText &where, bool colour);

}  // namespace velk::cli
