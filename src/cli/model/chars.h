#pragma once

namespace velk::cli {

// The character classes that velk reads case texts with, each defined once
// by the set it names. They are those of the case format and the bytecode
// text; the #source section's own classes are the tokenizer's.

// A blank inside a line: space, tab, vertical tab, form feed.
constexpr bool Char_IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// A byte of a line break: line feed or carriage return.
constexpr bool Char_IsBreak(char c)
{
    return c == '\n' || c == '\r';
}

// White space: the blanks and the line break bytes (the set that may stand
// around a case's sections).
constexpr bool Char_IsSpace(char c)
{
    return Char_IsBlank(c) || Char_IsBreak(c);
}

// A decimal digit.
constexpr bool Char_IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A byte of a name (label, identifier, opcode): ASCII letter, digit or "_".
constexpr bool Char_IsName(char c)
{
    return c == '_' || Char_IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A byte that continues a UTF-8 sequence and so starts no character.
constexpr bool Char_IsContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace velk::cli
