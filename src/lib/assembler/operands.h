#pragma once
// The operands of a statement as the text writes them: what kind each is
// and where it lies. The assembler turns each into its value, the
// statement reader keeps its span. Internal to the assembler.
#include <bit>
#include <cstdint>
#include <cstring>

#include "velk/assembler/lexer.h"
#include "velk/assembler/reader.h"

namespace velk_internal::asmtext {

// Digit runs up to this long never overflow 64 signed bits.
constexpr int SHORT_INTEGER_DIGITS = 18;

// The first '"' in [p, end), or null. String operands are mostly names of
// a few bytes, for which a call to memchr costs more than the search: their
// first sixteen bytes are searched eight at a time in a word (the lowest
// byte of a little-endian word being the first), and memchr takes the rest.
// Measured (callgrind, bytecode of the 200 kB program): memchr alone costs
// 2.12 % more of assemble (11,027,639 -> 11,261,477 instructions).
inline const void *findQuote(const char *p, const char *end)
{
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t ones = 0x0101010101010101u;
        constexpr uint64_t high = ones * 0x80;
        for (int words = 0; words < 2 && end - p >= 8; words++, p += 8) {
            // The bytes equal to '"' become zero; the lowest byte flagged
            // as zero is always a true one (later flags may be false).
            uint64_t x = loadWord<uint64_t>(p) ^ (ones * '"');
            uint64_t zeros = (x - ones) & ~x & high;
            if (zeros != 0) return p + __builtin_ctzll(zeros) / 8;
        }
    }
    return memchr(p, '"', static_cast<size_t>(end - p));
}

// string -> '"' { any byte but '"' } '"'   (no escapes: the bytes stand as they are)
// The slice given to sink->onString holds both quotes.
template <typename Sink>
inline bool readString(Cursor *text, Sink *sink, int index)
{
    const char *open = text->cur;
    const void *quote = findQuote(open + 1, text->end);
    if (quote == nullptr) {
        text->cur = text->end;
        // The literal that never ends: from its quote to the end of the text.
        ASM_REPORT_AT(text, false, open, static_cast<int>(text->end - open),
                      "End of source inside a string literal");
        return false;
    }
    text->cur = static_cast<const char *>(quote) + 1;
    return sink->onString({open, static_cast<int>(text->cur - open)}, index);
}

// floating -> digit { digit } "." digit { digit }
// integer  -> digit { digit }
// A number is floating when its run of digits is followed by "." and a
// digit; otherwise it is an integer and ends with its digits. The digits'
// value is taken while they are scanned and given to sink->onInteger when
// they are at most SHORT_INTEGER_DIGITS; it wraps around for runs too long
// to use it.
template <typename Sink>
inline bool readNumber(Cursor *text, Sink *sink, int index)
{
    const char *start = text->cur;
    uint64_t short_value = 0;
    const char *digits_end = start;
    for (; digits_end != text->end && isDigit(*digits_end); digits_end++)
        short_value = short_value * 10 + static_cast<unsigned>(*digits_end - '0');
    if (text->end - digits_end >= 2 && digits_end[0] == '.' && isDigit(digits_end[1])) {
        text->cur = skipDigits(digits_end + 1, text->end);
        return sink->onFloat({start, static_cast<int>(text->cur - start)}, index);
    }
    text->cur = digits_end;
    return sink->onInteger({start, static_cast<int>(digits_end - start)}, short_value, index);
}

// operand -> string | floating | integer | identifier
// Hands the operand at index of its statement to the sink's call for its kind.
template <typename Sink>
inline bool readOperand(Cursor *text, Sink *sink, int index)
{
    if (text->cur == text->end) {  // the text ended right after a ","
        ASM_REPORT_HERE(text, false, "End of source where an operand was expected");
        return false;
    }
    char c = *text->cur;
    if (c == '"') return readString(text, sink, index);
    if (isDigit(c)) return readNumber(text, sink, index);
    if (isIdentStart(c)) return sink->onName(readIdentifier(text), index);
    ASM_REPORT_HERE(text, false, "Unexpected character '%c'", c);
    return false;
}

// operands -> [ operand { "," operand } ], ended by ";" or the end of the text.
// The sink takes each operand as it is read, the one past
// ASM_STATEMENT_OPERANDS included (index ASM_STATEMENT_OPERANDS), which is
// then refused; sink->onComma(index, at) each "," after one. Returns the
// number of operands read, or -1 after a report.
template <typename Sink>
inline int readOperands(Cursor *text, Sink *sink)
{
    if (text->cur == text->end || *text->cur == ';') return 0;
    int count = 0;
    for (;;) {
        const char *start = text->cur;
        if (!readOperand(text, sink, count)) return -1;
        if (count == ASM_STATEMENT_OPERANDS) {
            ASM_REPORT_AT(text, false, start, static_cast<int>(text->cur - start),
                          "Too many operands");
            return -1;
        }
        count++;
        text->cur = skipSpaces(text->cur, text->end);
        if (text->cur == text->end || *text->cur == ';') return count;
        if (*text->cur != ',') {
            ASM_REPORT_HERE(text, false, "Unexpected character '%c' (',' or ';' were expected)",
                            *text->cur);
            return -1;
        }
        sink->onComma(count - 1, text->cur);
        text->cur = skipSpaces(text->cur + 1, text->end);
    }
}

}  // namespace velk_internal::asmtext
