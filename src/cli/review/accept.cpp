#include "cli/review/accept.h"

#include <string>
#include <string_view>

#include "cli/write/lastlook.h"

namespace velk::cli {

namespace {

// What --bless says before the reason it did not rewrite a file; the
// review's own words say that already.
constexpr std::string_view NOT_REWRITTEN = "not rewritten: ";

std::string without_result_line(const std::string &text)
{
    size_t end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(end + 1);
}

}  // namespace

CheckSettings Review_RunSettings(bool colour)
{
    CheckSettings settings{};
    settings.colour = colour;
    settings.quiet = true;
    return settings;
}

std::vector<ReviewCase> Review_CasesOf(const std::vector<CaseFile> &cases,
                                       const std::vector<FileIdentity> &identities,
                                       const std::vector<CaseReport> &reports)
{
    std::vector<ReviewCase> out;
    size_t at = 0;
    for (const CaseReport &report : reports) {
        // Reports come in case order, and each path names one case.
        while (at < cases.size() && cases[at].path != report.path) at++;
        if (at == cases.size()) break;
        if (report.result != TEST_FAILED) continue;
        ReviewCase c;
        c.file = cases[at];
        c.identity = identities[at];
        c.lines[REVIEW_ALIGNED] = Styled_Lines(without_result_line(report.text));
        c.fetched[REVIEW_ALIGNED] = true;
        c.aligned = report.aligned;
        out.push_back(std::move(c));
    }
    return out;
}

std::string Review_Text(const ReviewCase &c, ReviewView view, bool colour)
{
    CheckSettings settings = Review_RunSettings(colour);
    if (view == REVIEW_UNIFIED) {
        settings.unified = true;
        settings.bless = true;
        settings.dry_run = true;
    }
    return without_result_line(Report_Case(c.file, settings).text);
}

bool Review_Accept(const ReviewCase &c, std::string *note)
{
    note->clear();
    if (!File_Unchanged(c.file.path.c_str(), !c.file.listed, c.identity)) {
        *note = "the file changed since the review's run; run velk review again";
        return false;
    }
    CheckSettings settings = Review_RunSettings(false);
    settings.bless = true;
    CaseReport report = Report_Case(c.file, settings);
    if (report.rewritten) {
        *note = report.bless_note;
        // The last look at the file taken out of the case's place is taken
        // here, while the user still reads about this case.
        for (const std::string &unkept : LastLook_Finish())
            *note += (note->empty() ? "" : "; ") + ("a change made meanwhile is lost: " + unkept);
        return true;
    }
    *note = report.bless_note;
    if (note->starts_with(NOT_REWRITTEN)) note->erase(0, NOT_REWRITTEN.size());
    if (report.result == TEST_PASSED) *note = "the case passes now";
    if (report.result == TEST_ABORTED) *note = "the case aborts now; velk check shows why";
    if (note->empty()) *note = "not rewritten";
    return false;
}

}  // namespace velk::cli
