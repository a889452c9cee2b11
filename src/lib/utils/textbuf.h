#pragma once
// A growing text in one heap block, for the library's own rendering of
// diagnostics: every append after a refused block is dropped and remembered,
// so that a writer appends freely and checks once at the end. Internal to
// the library.
#include <cstddef>
#include <string_view>

namespace velk_internal {

struct TextBuf {
    char *data;    // Heap_Malloc block, always followed by a zero byte; null while empty
    size_t size;   // bytes written, terminator not counted
    size_t cap;    // bytes the block holds before the terminator
    bool refused;  // an append found no memory; the text is incomplete
};

void TextBuf_Init(TextBuf *buf);
// Gives the block back and makes buf empty.
void TextBuf_Release(TextBuf *buf);
void TextBuf_Append(TextBuf *buf, std::string_view text);
// count copies of c.
void TextBuf_Repeat(TextBuf *buf, char c, size_t count);
// The decimal digits of number.
void TextBuf_Number(TextBuf *buf, long number);
// text with every control byte (below 0x20, and 0x7F) escaped: \n, \t and
// \r, the others as \xNN, so that no raw byte of a file moves a terminal's
// cursor.
void TextBuf_Printable(TextBuf *buf, std::string_view text);
// text between the sequence of colour and the reset sequence when on.
void TextBuf_Paint(TextBuf *buf, bool on, std::string_view colour, std::string_view text);
// The text so far.
inline std::string_view TextBuf_View(const TextBuf *buf)
{
    return {buf->data == nullptr ? "" : buf->data, buf->size};
}

}  // namespace velk_internal
