#pragma once
// The bytes of bytecode text: character classes, the cursor and what it
// skips, names. Shared by the assembler and the statement reader, so that
// the two read one text alike. Internal to the assembler.
#include <array>
#include <cstdint>
#include <cstring>

#include "velk/utils/error.h"

namespace velk_internal::asmtext {
using namespace velk;

// ---------------------------------------------------------------------------
// Character classes (the POSIX locale's, for bytes of any value)
// ---------------------------------------------------------------------------

enum CharClass : uint8_t {
    CC_SPACE = 1,     // space, \t, \n, \v, \f, \r
    CC_DIGIT = 2,     // 0-9
    CC_ID_START = 4,  // A-Z, a-z, _
};

constexpr std::array<uint8_t, 256> makeCharClasses()
{
    std::array<uint8_t, 256> table{};
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[c] = CC_SPACE;
    for (int c = '0'; c <= '9'; c++) table[c] = CC_DIGIT;
    for (int c = 'A'; c <= 'Z'; c++) table[c] = CC_ID_START;
    for (int c = 'a'; c <= 'z'; c++) table[c] = CC_ID_START;
    table['_'] = CC_ID_START;
    return table;
}

inline constexpr std::array<uint8_t, 256> char_classes = makeCharClasses();

constexpr bool hasClass(char c, uint8_t classes)
{
    return (char_classes[static_cast<unsigned char>(c)] & classes) != 0;
}

constexpr bool isSpace(char c)
{
    return hasClass(c, CC_SPACE);
}
constexpr bool isDigit(char c)
{
    return hasClass(c, CC_DIGIT);
}
constexpr bool isIdentStart(char c)
{
    return hasClass(c, CC_ID_START);
}
constexpr bool isIdentPart(char c)
{
    return hasClass(c, CC_ID_START | CC_DIGIT);
}

// ---------------------------------------------------------------------------
// Cursor
// ---------------------------------------------------------------------------

// The text being read, through a byte cursor that never passes end, and
// the record its first failure is reported into. The text need not be
// NUL-terminated, so every read is bounded by end.
struct Cursor {
    const char *begin;
    const char *end;
    const char *cur;
    Error *error;
};

// A stretch of the text.
struct Slice {
    const char *start;
    int length;  // the text's size is an int, so every stretch of it is too
};

inline int offsetOf(const Cursor *text, const char *p)
{
    return static_cast<int>(p - text->begin);
}

// Every report names its place: the stretch [start, start + length).
#define ASM_REPORT_AT(text, internal, start, length, ...)                                          \
    Error_ReportAt((text)->error, (internal), ::velk_internal::asmtext::offsetOf((text), (start)), \
                   (length), __VA_ARGS__)
// A report about the byte under the cursor, or the end of the text (length 0).
#define ASM_REPORT_HERE(text, internal, ...) \
    ASM_REPORT_AT((text), (internal), (text)->cur, (text)->cur == (text)->end ? 0 : 1, __VA_ARGS__)

template <typename Word>
Word loadWord(const char *p)
{
    Word word;
    memcpy(&word, p, sizeof word);
    return word;
}

inline const char *skipSpaces(const char *p, const char *end)
{
    while (p != end && isSpace(*p)) p++;
    return p;
}

// skipSpaces between statements: bytecode text puts each statement on a line
// of its own, indented with spaces, which are taken four at a time after
// every line break.
inline const char *skipLineBreaksAndIndents(const char *p, const char *end)
{
    constexpr uint32_t four_spaces = 0x20202020u;
    // The usual separator, one line break and one indent before a statement
    // that begins the line after them, is taken in one step.
    if (end - p > 5 && p[0] == '\n' && loadWord<uint32_t>(p + 1) == four_spaces && !isSpace(p[5]))
        return p + 5;
    while (p != end && isSpace(*p)) {
        bool line_break = *p == '\n';
        p++;
        if (!line_break) continue;
        for (uint32_t word; end - p >= 4; p += 4) {
            memcpy(&word, p, sizeof word);
            if (word != four_spaces) break;
        }
    }
    return p;
}

inline const char *skipDigits(const char *p, const char *end)
{
    while (p != end && isDigit(*p)) p++;
    return p;
}

// The end of the identifier bytes from p on. Eight bytes a step with one
// bound check, since the bound check costs as much as the class test, and
// most names (opcodes included) end within the first step; inlined into each
// reader of names, where a call would cost more than most names. Measured
// (callgrind, bytecode of the 200 kB program): four bytes a step cost 1.13 %
// more of assemble (10,999,453 -> 11,124,289 instructions).
[[gnu::always_inline]] inline const char *skipIdentParts(const char *p, const char *end)
{
    for (; end - p >= 8; p += 8) {
        if (!isIdentPart(p[0])) return p;
        if (!isIdentPart(p[1])) return p + 1;
        if (!isIdentPart(p[2])) return p + 2;
        if (!isIdentPart(p[3])) return p + 3;
        if (!isIdentPart(p[4])) return p + 4;
        if (!isIdentPart(p[5])) return p + 5;
        if (!isIdentPart(p[6])) return p + 6;
        if (!isIdentPart(p[7])) return p + 7;
    }
    while (p != end && isIdentPart(*p)) p++;
    return p;
}

// identifier -> ( letter | "_" ) { letter | digit | "_" }; the caller has seen the first byte.
[[gnu::always_inline]] inline Slice readIdentifier(Cursor *text)
{
    const char *p = skipIdentParts(text->cur + 1, text->end);
    Slice slice = {text->cur, static_cast<int>(p - text->cur)};
    text->cur = p;
    return slice;
}

}  // namespace velk_internal::asmtext
