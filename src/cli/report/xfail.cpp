#include "cli/report/xfail.h"

#include "cli/bless/expect.h"

namespace velk::cli {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

bool Xfail_Find(std::string_view text, const TestCaseSections &sections, XfailMarker *marker)
{
    for (const SourceComment &comment : Expect_Comments(text, sections)) {
        size_t p = comment.start + 1;
        while (p < comment.end && is_blank(text[p])) p++;
        std::string_view rest = text.substr(p, comment.end - p);
        if (!rest.starts_with(XFAIL_WORD) || rest.size() == XFAIL_WORD.size() ||
            rest[XFAIL_WORD.size()] != ':')
            continue;
        rest.remove_prefix(XFAIL_WORD.size() + 1);
        while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
        while (!rest.empty() && is_blank(rest.back())) rest.remove_suffix(1);
        marker->line = comment.line;
        marker->reason = std::string(rest);
        return true;
    }
    return false;
}

}  // namespace velk::cli
