#include "cli/report/case_report.h"

#include <chrono>
#include <new>

#include "cli/bless/bless.h"
#include "cli/bless/negative.h"
#include "cli/term/memory.h"
#include "cli/term/output.h"
#include "cli/model/pipeline.h"
#include "cli/model/textpos.h"
#include "cli/report/xfail.h"
#include "cli/view/align.h"
#include "cli/view/diagnostic.h"
#include "cli/view/diff.h"
#include "cli/write/atomicfile.h"
#include "cli/write/patchname.h"
#include "velk/utils/hugepages.h"

namespace velk::cli {

namespace {

using Clock = std::chrono::steady_clock;

// The indentation of every detail line under a case's result line.
constexpr std::string_view DETAIL_INDENT = "    ";

constexpr std::string_view RESULT_WORDS[] = {"PASS ", "FAIL ", "ABORT"};
constexpr Colour RESULT_COLOURS[] = {Colour::BLUE, Colour::YELLOW, Colour::RED};

std::string result_line(int result, const std::string &path, bool colour)
{
    return Paint(colour, RESULT_COLOURS[result], RESULT_WORDS[result]) + " " + Printable(path) +
           "\n";
}

// The words of a case marked as expected to fail: it failed (a success) or
// it passed (a failure).
constexpr std::string_view XFAIL_RESULT = "XFAIL";
constexpr std::string_view XPASS_RESULT = "XPASS";

std::string indented(const std::string &line)
{
    return std::string(DETAIL_INDENT) + line + "\n";
}

// Every line of text, indented; text need not end with a line feed.
std::string indented_lines(const std::string &text)
{
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out += indented(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The line of the case file that a diagnostic names, or 0 for none.
long diagnostic_line(const CaseModel &model, const Diagnostic &diagnostic)
{
    if (diagnostic.offset < 0 || static_cast<size_t>(diagnostic.offset) > model.text.size())
        return 0;
    return TextPos_At(model.lines, static_cast<size_t>(diagnostic.offset)).line;
}

// What stopped an aborted case, located in its file, each line after indent;
// *line gets the line it names. A file that cannot be loaded is named in
// the message.
std::string abort_details(const CaseFile &file, const CaseRun &run, const CaseModel &model,
                          std::string_view indent, bool colour, long *line)
{
    *line = 0;
    if (run.file == nullptr)
        return std::string(indent) + Paint(colour, Colour::RED, run.failure.heading) +
               " :: " + Printable(run.failure.message) + "\n";
    Diagnostic diagnostic = Diagnostic_OfFailure(run.failure, model);
    *line = diagnostic_line(model, diagnostic);
    std::string out = Diagnostic_Render(model, file.path, diagnostic, indent, colour);
    // One hint at most: a pitfall's comes before the annotation's.
    std::string hint = Negative_AbortHint(model, diagnostic);
    if (!hint.empty() && Diagnostic_Hint(model, diagnostic).empty())
        out += Diagnostic_HintLine(indent, hint, colour);
    return out;
}

// What --bless --dry-run says of a failed case: the unified diff of the
// new text (have), or why there is none.
void dry_run_details(const CaseFile &file, const CaseRun &run, bool have, const std::string &text,
                     std::string why, const CheckSettings &settings, CaseReport *report)
{
    if (have) {
        const char *body = Source_GetBody(run.file);
        std::string_view old_text(body, static_cast<size_t>(Source_GetSize(run.file)));
        report->text += indented("would rewrite " + Printable(file.path) + ":");
        std::string name = Patch_FileName(file.path);
        report->text += Align_UnifiedDiff(old_text, text, name, name);
        why = "would rewrite";
        report->would_rewrite = true;
    } else {
        report->text += indented_lines("would not rewrite: " + why);
    }
    report->text += "\n";
    if (settings.junit) report->junit.detail += why + "\n";
}

// What --bless says of a failed case: that it was rewritten, and why not
// or a warning.
void rewrite_details(const CaseFile &file, const std::string &why, const CheckSettings &settings,
                     CaseReport *report)
{
    if (report->rewritten)
        report->text +=
            indented(Paint(settings.colour, Colour::GREEN, "rewrote") + " " + Printable(file.path));
    report->text += indented_lines(why);
    report->text += "\n";
    report->bless_note = why;
    if (settings.junit) report->junit.detail += report->rewritten ? "rewritten by --bless\n" : "";
    if (settings.junit && !why.empty()) report->junit.detail += why + "\n";
}

// The details of a failed case: the comparison's line and the view of both
// programs; with --bless, what became of the file (with --dry-run, the
// unified diff of what would).
void describe_failure(const CaseFile &file, const std::string &target, CaseRun &run,
                      CaseModel &model, const FileIdentity &read_as, const CheckSettings &settings,
                      CaseReport *report)
{
    // The views and the bless read the programs and the #bytecode section,
    // not the #source tokens: on a very large case those are a fifth of
    // what the model holds, let go before the views align the programs.
    std::string hint = Diagnostic_HiddenLinesHint(model);
    model.source = SourceView{};
    DiffInput input = Diff_InputOf(model, run.log);
    std::string headline = Diff_Headline(input);
    report->text += indented(headline);
    if (settings.unified)
        report->text += Diff_Unified(input);
    else
        report->text += Diff_Render(input, settings.colour, DETAIL_INDENT);
    report->aligned = !settings.unified;
    if (!hint.empty()) report->text += Diagnostic_HintLine(DETAIL_INDENT, hint, settings.colour);
    if (settings.junit) {
        // The message is the runner's own line, which CI tools may match on.
        report->junit.message = run.log;
        report->junit.detail = headline + "\n" + Diff_Render(input, false, "");
        report->junit.line = Diff_FirstLine(input);
    }
    if (!settings.bless) {
        report->text += "\n";
        return;
    }
    std::string why;
    if (settings.dry_run) {
        std::string text;
        bool have = Bless_Preview(target.c_str(), &run, &model, &text, &why);
        dry_run_details(file, run, have, text, why, settings, report);
        return;
    }
    report->rewritten = Bless_Case(target.c_str(), &run, &model, read_as, &why);
    rewrite_details(file, why, settings, report);
}

// The details of an annotated case that failed; with --bless, its
// annotation moved to the diagnostic the compile gave.
void describe_negative(const CaseFile &file, const std::string &target, const CaseRun &run,
                       const CaseModel &model, const FileIdentity &read_as,
                       const NegativeCase &negative, const CheckSettings &settings,
                       CaseReport *report)
{
    report->text += Negative_Render(model, negative, file.path, DETAIL_INDENT, settings.colour);
    if (settings.junit) {
        report->junit.message = negative.judgement.lines.front();
        report->junit.detail = Negative_Render(model, negative, file.path, "", false);
        if (negative.compile_failed)
            report->junit.line = diagnostic_line(model, negative.diagnostic);
        if (report->junit.line == 0) report->junit.line = negative.expected.front().written_on;
    }
    if (!settings.bless) {
        report->text += "\n";
        return;
    }
    std::string text;
    std::string why;
    bool have = Negative_BlessText(model, negative, &text, &why);
    if (settings.dry_run) {
        dry_run_details(file, run, have, text, why, settings, report);
        return;
    }
    if (have)
        report->rewritten = Bless_Write(target.c_str(), text, read_as, &why);
    else
        why = "not rewritten: " + why;
    rewrite_details(file, why, settings, report);
}

// The report of a case marked as expected to fail, judged by result: it is
// never blessed, as nothing in it is to be kept.
void describe_marked(const CaseFile &file, const XfailMarker &marker, int result,
                     const CheckSettings &settings, CaseReport *report)
{
    std::string where = "line " + std::to_string(marker.line);
    std::string detail;
    if (marker.reason.empty()) {
        report->result = TEST_FAILED;
        detail = "the XFAIL marker on " + where + " gives no reason: write '# XFAIL: WHY'";
    } else if (result == TEST_PASSED) {
        report->result = TEST_FAILED;
        detail = "passed, but is marked as expected to fail (" + where + ": " + marker.reason +
                 "): remove the marker";
    } else {
        report->result = TEST_PASSED;
        report->xfail = true;
        report->junit.skipped = true;
        report->junit.message = "expected to fail: " + marker.reason;
        if (!settings.quiet)
            report->text = Paint(settings.colour, Colour::BLUE, XFAIL_RESULT) + " " +
                           Printable(file.path) + "\n" +
                           indented("expected to fail: " + Printable(marker.reason));
        return;
    }
    std::string_view word = result == TEST_PASSED ? XPASS_RESULT : RESULT_WORDS[TEST_FAILED];
    report->text = Paint(settings.colour, Colour::YELLOW, word) + " " + Printable(file.path) +
                   "\n" + indented(Printable(detail));
    // Every failed case under --bless says what became of its file.
    if (settings.bless) {
        std::string why = (settings.dry_run ? "would not rewrite: " : "not rewritten: ") +
                          std::string("the case is marked as expected to fail (") + where +
                          "), and a bless leaves such a case alone";
        report->text += indented(Printable(why));
        report->bless_note = why;
    }
    report->text += "\n";
    report->junit.message = detail;
    report->junit.detail = detail + "\n";
    report->junit.line = marker.line;
}

// The report of the case that run holds, read through its one model, which
// every part of it reads: its annotations judged, its marker, and the
// details of a failure. report holds the run's result.
void describe_read(const CaseFile &file, const std::string &target, CaseRun &run,
                   const FileIdentity &read_as, const CheckSettings &settings, CaseReport *report)
{
    // A failed case is read at length (the model, the views, the bless):
    // the pages that the run's arenas keep for the next run go back first,
    // as they would otherwise stay resident under all of it.
    if (run.result == TEST_FAILED) HugePages_Trim();
    CaseModel model;
    CaseModel_OfRun(run, &model);
    NegativeCase negative;
    bool annotated = Negative_Judge(run, model, &negative);
    if (annotated)
        report->result =
            negative.judgement.verdict == ExpectVerdict::PASS ? TEST_PASSED : TEST_FAILED;
    XfailMarker marker;
    if (Xfail_Find(model, &marker)) {
        describe_marked(file, marker, report->result, settings, report);
        return;
    }
    if (report->result != TEST_PASSED || !settings.quiet)
        report->text = result_line(report->result, file.path, settings.colour);
    if (annotated) {
        if (report->result == TEST_FAILED)
            describe_negative(file, target, run, model, read_as, negative, settings, report);
    } else if (run.result == TEST_ABORTED) {
        report->text +=
            abort_details(file, run, model, DETAIL_INDENT, settings.colour, &report->junit.line);
        report->junit.message = run.failure.heading + " :: " + run.failure.message;
        if (settings.junit)
            report->junit.detail = abort_details(file, run, model, "", false, &report->junit.line);
    } else if (run.result == TEST_FAILED) {
        describe_failure(file, target, run, model, read_as, settings, report);
    }
}

CaseReport check_case(const CaseFile &file, const CheckSettings &settings)
{
    Clock::time_point start = Clock::now();
    // Taken before the read, so that --bless replaces only the file it read
    // (a file that could not be identified matches no file: inode 0). A
    // case given as a symbolic link is the file it names then; a folder's
    // case that has become one since the listing is not followed.
    // Without --bless only a named case's link needs resolving: a listed
    // case is read as it is named.
    FileIdentity read_as;
    std::string resolved;
    bool identified = (settings.bless || !file.listed) &&
                      File_Identify(file.path.c_str(), !file.listed, &resolved, &read_as);
    const std::string &target = identified ? resolved : file.path;
    CaseRun run;
    CaseRun_Execute(target.c_str(), &run);
    CaseReport report;
    report.path = file.path;
    report.result = run.result;
    // A passing case is read again only for its annotations and its
    // marker: one whose text can hold neither is reported from its run.
    if (run.result != TEST_PASSED || Negative_MayHold(run) || Xfail_MayHold(run))
        describe_read(file, target, run, read_as, settings, &report);
    else if (!settings.quiet)
        report.text = result_line(TEST_PASSED, file.path, settings.colour);
    CaseRun_Release(&run);

    // The JUnit record is read only for the report, its time for --time too.
    if (settings.junit) {
        report.junit.suite = file.suite;
        report.junit.name = file.name;
        report.junit.file = file.path;
        report.junit.result = report.result;
    }
    if (settings.junit || settings.time)
        report.junit.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return report;
}

}  // namespace

CaseReport Report_Case(const CaseFile &file, const CheckSettings &settings)
{
    try {
        return check_case(file, settings);
    } catch (const std::bad_alloc &) {
        // The case's memory is released: the next failure can throw too.
        Memory_Rearm();
    }
    CaseReport report;
    try {
        report.text =
            result_line(TEST_ABORTED, file.path, settings.colour) +
            indented(Paint(settings.colour, Colour::RED, "Internal Error") + " :: No memory.");
        report.path = file.path;
        report.junit.suite = file.suite;
        report.junit.name = file.name;
        report.junit.file = file.path;
        report.junit.result = TEST_ABORTED;
        report.junit.message = "Internal Error :: No memory.";
        report.junit.detail = report.junit.message + "\n";
    } catch (const std::bad_alloc &) {
        report.text.clear();
        report.junit = JunitCase{};
    }
    return report;
}

}  // namespace velk::cli
