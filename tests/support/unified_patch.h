#pragma once
// Applies a unified diff to the text it was made from, for checking that a
// diff says exactly how one text becomes the other.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace velk_test {

// The lines of text, each with its line feed (the last one may lack it).
inline std::vector<std::string> PatchLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        lines.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// old_text with the hunks of diff applied; false when a hunk's header or a
// context or removed line does not match old_text.
inline bool ApplyUnifiedDiff(std::string_view old_text, std::string_view diff, std::string *out)
{
    std::vector<std::string> old_lines = PatchLines(old_text);
    std::vector<std::string> d = PatchLines(diff);
    out->clear();
    size_t copied = 0;  // old lines already taken
    size_t i = 0;
    if (d.size() >= 2 && d[0].rfind("--- ", 0) == 0 && d[1].rfind("+++ ", 0) == 0) i = 2;
    while (i < d.size()) {
        long a, b, c, e;
        if (sscanf(d[i].c_str(), "@@ -%ld,%ld +%ld,%ld @@", &a, &b, &c, &e) != 4) return false;
        i++;
        size_t first = static_cast<size_t>(b > 0 ? a - 1 : a);
        if (first < copied || first > old_lines.size()) return false;
        for (; copied < first; copied++) *out += old_lines[copied];
        long taken = 0, given = 0;
        while (i < d.size() && d[i].rfind("@@ ", 0) != 0) {
            std::string line = d[i].substr(1);
            bool no_newline = i + 1 < d.size() && d[i + 1].rfind("\\ ", 0) == 0;
            if (no_newline && !line.empty()) line.pop_back();
            char sign = d[i][0];
            if (sign == ' ' || sign == '-') {
                if (copied >= old_lines.size() || old_lines[copied] != line) return false;
                copied++, taken++;
            }
            if (sign == ' ' || sign == '+') *out += line, given++;
            if (sign != ' ' && sign != '-' && sign != '+') return false;
            i += no_newline ? 2 : 1;
        }
        if (taken != b || given != e) return false;
    }
    for (; copied < old_lines.size(); copied++) *out += old_lines[copied];
    return true;
}

}  // namespace velk_test
