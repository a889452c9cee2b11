#include "cli/report/xfail.h"

namespace velk::cli {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

bool Xfail_Find(const CaseModel &model, XfailMarker *marker)
{
    if (!model.split) return false;
    std::string_view text = model.text;
    for (const TextSpan &comment : model.source.line_comments) {
        size_t p = comment.start + 1;
        while (p < comment.end && is_blank(text[p])) p++;
        std::string_view rest = text.substr(p, comment.end - p);
        if (!rest.starts_with(XFAIL_WORD) || rest.size() == XFAIL_WORD.size() ||
            rest[XFAIL_WORD.size()] != ':')
            continue;
        rest.remove_prefix(XFAIL_WORD.size() + 1);
        while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
        while (!rest.empty() && is_blank(rest.back())) rest.remove_suffix(1);
        marker->line = TextPos_At(model.lines, comment.start).line;
        marker->reason = std::string(rest);
        return true;
    }
    return false;
}

}  // namespace velk::cli
