/*
 * Builds text by appending to one heap block that doubles as it fills. Append and Repeat are the
 * two writers that ask reserve for room; numbers, escapes and colours are turned into pieces that
 * pass through Append. A buffer goes through TextBuf_Init before its first append and
 * TextBuf_Release after its last.
 */
#include "velk/utils/textbuf.h"

#include <cstring>

#include "velk/utils/heap.h"

namespace velk_internal {
using namespace velk;

// The first block's room: a diagnostic's few lines fit it.
constexpr size_t TEXTBUF_FIRST_CAP = 256;

void TextBuf_Init(TextBuf *buf)
{
    *buf = TextBuf{nullptr, 0, 0, false};
}

// Also clears refused, so the buffer can be filled again.
void TextBuf_Release(TextBuf *buf)
{
    Heap_Free(buf->data);
    TextBuf_Init(buf);
}

// Room for extra more bytes; false (and refused) when the heap has none.
static bool reserve(TextBuf *buf, size_t extra)
{
    // Once one piece is dropped, later ones are too, even if they would fit, so the text is cut
    // short but has no gap.
    if (buf->refused) return false;
    if (buf->cap - buf->size >= extra) return true;
    size_t cap = buf->cap == 0 ? TEXTBUF_FIRST_CAP : buf->cap;
    // With size 200, cap 256 and extra 400, cap doubles to 512, then to 1024. The test against
    // SIZE_MAX keeps the doubling from wrapping.
    while (cap - buf->size < extra) {
        if (cap > SIZE_MAX / 4) {
            buf->refused = true;
            return false;
        }
        cap *= 2;
    }
    char *data = static_cast<char *>(Heap_Malloc(cap + 1));
    if (data == nullptr) {
        buf->refused = true;
        return false;
    }
    if (buf->size > 0) memcpy(data, buf->data, buf->size);
    data[buf->size] = '\0';
    Heap_Free(buf->data);
    buf->data = data;
    buf->cap = cap;
    return true;
}

// text must not view buf's own bytes, since reserve may free them before the copy.
void TextBuf_Append(TextBuf *buf, std::string_view text)
{
    if (text.empty() || !reserve(buf, text.size())) return;
    memcpy(buf->data + buf->size, text.data(), text.size());
    buf->size += text.size();
    buf->data[buf->size] = '\0';
}

void TextBuf_Repeat(TextBuf *buf, char c, size_t count)
{
    if (count == 0 || !reserve(buf, count)) return;
    memset(buf->data + buf->size, c, count);
    buf->size += count;
    buf->data[buf->size] = '\0';
}

void TextBuf_Number(TextBuf *buf, long number)
{
    char digits[24];
    size_t at = sizeof digits;
    // Negating as unsigned also works for the lowest long, which has no positive counterpart.
    unsigned long rest =
        number < 0 ? 0UL - static_cast<unsigned long>(number) : static_cast<unsigned long>(number);
    do {
        digits[--at] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest > 0);
    if (number < 0) digits[--at] = '-';
    TextBuf_Append(buf, std::string_view(digits + at, sizeof digits - at));
}

void TextBuf_Printable(TextBuf *buf, std::string_view text)
{
    constexpr char HEX[] = "0123456789abcdef";
    size_t plain = 0;  // start of the run of bytes copied as they are
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up stay in the run, so UTF-8 passes unchanged.
        if (c >= 0x20 && c != 0x7f) continue;
        TextBuf_Append(buf, text.substr(plain, i - plain));
        plain = i + 1;
        if (c == '\n') {
            TextBuf_Append(buf, "\\n");
        } else if (c == '\t') {
            TextBuf_Append(buf, "\\t");
        } else if (c == '\r') {
            TextBuf_Append(buf, "\\r");
        } else {
            // Byte 0x1B gives digits 1 and b.
            char escape[4] = {'\\', 'x', HEX[c >> 4], HEX[c & 15]};
            TextBuf_Append(buf, std::string_view(escape, 4));
        }
    }
    TextBuf_Append(buf, text.substr(plain));
}

void TextBuf_Paint(TextBuf *buf, bool on, std::string_view colour, std::string_view text)
{
    if (on) TextBuf_Append(buf, colour);
    TextBuf_Append(buf, text);
    if (on) TextBuf_Append(buf, "\033[0m");
}

}  // namespace velk_internal
