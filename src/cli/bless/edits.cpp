#include "cli/bless/edits.h"

#include <algorithm>

namespace velk::cli {

bool Edits_Apply(const char *text, size_t len, std::vector<TextEdit> edits, std::string *out)
{
    std::stable_sort(edits.begin(), edits.end(),
                     [](const TextEdit &a, const TextEdit &b) { return a.pos < b.pos; });
    // The text is as long as the file: grown by doubling, it would hold up
    // to twice that through the checks that follow.
    size_t size = len;
    for (const TextEdit &e : edits) size += e.text.size();
    out->clear();
    out->reserve(size);
    size_t cursor = 0;
    for (const TextEdit &e : edits) {
        if (e.pos < cursor || e.pos + e.len > len) return false;
        out->append(text + cursor, e.pos - cursor);
        *out += e.text;
        cursor = e.pos + e.len;
    }
    out->append(text + cursor, len - cursor);
    return true;
}

}  // namespace velk::cli
