/*
 * Looks for an expected-failure marker in two degrees of care. Xfail_MayHold searches the raw
 * section for the bare word, so it also says yes to a word outside any comment; Xfail_Find goes
 * through the model's line comments and settles the matter.
 */
#include "cli/report/xfail.h"

#include "cli/model/chars.h"

namespace velk::cli {

bool Xfail_MayHold(const CaseRun &run)
{
    if (run.file == nullptr || run.stage < CaseStage_COMPILE) return false;
    std::string_view text(Source_GetBody(run.file), static_cast<size_t>(Source_GetSize(run.file)));
    std::string_view source = text.substr(run.sections.source_offset, run.sections.source_length);
    return source.find(XFAIL_WORD) != source.npos;
}

bool Xfail_Find(const CaseModel &model, XfailMarker *marker)
{
    if (!model.split) return false;
    std::string_view text = model.text;
    for (const TextSpan &comment : model.source.line_comments) {
        size_t p = comment.start + 1;
        while (p < comment.end && Char_IsSpace(text[p])) p++;
        std::string_view rest = text.substr(p, comment.end - p);
        // The colon must follow the word directly: "XFAILED: x" and "XFAIL : x" are passed over.
        // The size test comes first so that the index stays inside rest.
        if (!rest.starts_with(XFAIL_WORD) || rest.size() == XFAIL_WORD.size() ||
            rest[XFAIL_WORD.size()] != ':')
            continue;
        rest.remove_prefix(XFAIL_WORD.size() + 1);
        while (!rest.empty() && Char_IsSpace(rest.front())) rest.remove_prefix(1);
        while (!rest.empty() && Char_IsSpace(rest.back())) rest.remove_suffix(1);
        marker->line = TextPos_At(model.lines, comment.start).line;
        marker->reason = std::string(rest);
        return true;
    }
    return false;
}

}  // namespace velk::cli
