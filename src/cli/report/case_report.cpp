#include "cli/report/case_report.h"

#include <chrono>
#include <new>

#include "cli/bless/bless.h"
#include "cli/bless/negative.h"
#include "cli/command/output.h"
#include "cli/model/pipeline.h"
#include "cli/view/align.h"
#include "cli/view/diagnostic.h"
#include "cli/view/diff.h"
#include "cli/write/atomicfile.h"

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

// What stopped an aborted case, located in its file. A file that cannot
// be loaded is named in the message.
std::string abort_details(const CaseFile &file, const CaseRun &run, const CaseModel &model,
                          bool colour)
{
    if (run.file == nullptr)
        return indented(Paint(colour, Colour::RED, run.failure.heading) +
                        " :: " + Printable(run.failure.message));
    Diagnostic diagnostic = Diagnostic_OfFailure(run.failure, model);
    return Diagnostic_Render(model, file.path, diagnostic, DETAIL_INDENT, colour);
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
        report->text +=
            Align_UnifiedDiff(old_text, text, Printable(file.path), Printable(file.path));
        why = "would rewrite";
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
    DiffInput input = Diff_InputOf(model, run.log);
    std::string headline = Diff_Headline(input);
    report->text += indented(headline);
    if (settings.unified)
        report->text += Diff_Unified(input);
    else
        report->text += Diff_Render(input, settings.colour, DETAIL_INDENT);
    std::string hint = CaseModel_HiddenLinesHint(model);
    if (!hint.empty()) report->text += Diagnostic_HintLine(DETAIL_INDENT, hint, settings.colour);
    if (settings.junit) {
        // The message is the runner's own line, which CI tools may match on.
        report->junit.message = run.log;
        report->junit.detail = headline + "\n" + Diff_Render(input, false, "");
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

CaseReport check_case(const CaseFile &file, const CheckSettings &settings)
{
    Clock::time_point start = Clock::now();
    // Taken before the read, so that --bless replaces only the file it read
    // (a file that could not be identified matches no file: inode 0). A
    // case given as a symbolic link is the file it names then; a folder's
    // case that has become one since the listing is not followed.
    FileIdentity read_as;
    std::string target;
    if (!File_Identify(file.path.c_str(), !file.listed, &target, &read_as)) target = file.path;
    CaseRun run;
    CaseRun_Execute(target.c_str(), &run);
    // Every part of the report reads the case through its one model.
    CaseModel model;
    CaseModel_OfRun(run, &model);

    CaseReport report;
    report.path = file.path;
    NegativeCase negative;
    bool annotated = Negative_Judge(run, model, &negative);
    report.result = run.result;
    if (annotated)
        report.result =
            negative.judgement.verdict == ExpectVerdict::PASS ? TEST_PASSED : TEST_FAILED;
    if (report.result != TEST_PASSED || !settings.quiet)
        report.text = result_line(report.result, file.path, settings.colour);
    if (annotated) {
        if (report.result == TEST_FAILED)
            describe_negative(file, target, run, model, read_as, negative, settings, &report);
    } else if (run.result == TEST_ABORTED) {
        report.text += abort_details(file, run, model, settings.colour);
        report.junit.message = run.failure.heading + " :: " + run.failure.message;
        report.junit.detail = report.junit.message + "\n";
    } else if (run.result == TEST_FAILED) {
        describe_failure(file, target, run, model, read_as, settings, &report);
    }
    CaseRun_Release(&run);

    report.junit.suite = file.suite;
    report.junit.name = file.name;
    report.junit.result = report.result;
    report.junit.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return report;
}

}  // namespace

CaseReport Report_Case(const CaseFile &file, const CheckSettings &settings)
{
    try {
        return check_case(file, settings);
    } catch (const std::bad_alloc &) {
    }
    CaseReport report;
    try {
        report.text =
            result_line(TEST_ABORTED, file.path, settings.colour) +
            indented(Paint(settings.colour, Colour::RED, "Internal Error") + " :: No memory.");
        report.path = file.path;
        report.junit.suite = file.suite;
        report.junit.name = file.name;
        report.junit.message = "Internal Error :: No memory.";
        report.junit.detail = report.junit.message + "\n";
    } catch (const std::bad_alloc &) {
        report.text.clear();
        report.junit = JunitCase{};
    }
    return report;
}

}  // namespace velk::cli
