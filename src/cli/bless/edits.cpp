#include "cli/bless/edits.h"

#include <algorithm>

namespace velk::cli {

bool Edits_Apply(const char *text, size_t len, std::vector<TextEdit> edits, std::string *out)
{
    std::stable_sort(edits.begin(), edits.end(),
                     [](const TextEdit &a, const TextEdit &b) { return a.pos < b.pos; });
    out->clear();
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
