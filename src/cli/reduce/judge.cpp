/*
 * Runs a text through the library and condenses how it failed into two strings, one exact and one
 * coarse, that can be compared between texts. Plain source is only compiled, while a test case is
 * executed as a whole; both end in an Outcome whose strings begin with the stage that failed. A
 * failed comparison is described by its log line with the instruction and operand indexes cut out,
 * because these shift when other code is deleted.
 */
#include "cli/reduce/judge.h"

#include <cstdint>
#include <cstring>

#include "cli/model/chars.h"
#include "cli/model/pipeline.h"
#include "cli/term/style.h"
#include "velk/compiler/compile.h"
#include "test/case.h"
#include "velk/utils/source.h"

namespace velk::cli {

namespace {

const char *stage_word(CaseStage stage)
{
    switch (stage) {
        case CaseStage_LOAD:
            return "load";
        case CaseStage_SPLIT:
            return "split";
        case CaseStage_COMPILE:
            return "compile";
        case CaseStage_ASSEMBLE:
            return "assemble";
        case CaseStage_COMPARE:
            break;
    }
    return "compare";
}

// Stage "parse" with heading "Error" gives heading "parse|Error" and same "parse|Error :: "
// followed by the message.
Outcome aborted(const std::string &stage, const std::string &heading, const std::string &message)
{
    Outcome outcome;
    outcome.fails = true;
    outcome.heading = stage + "|" + heading;
    outcome.same = outcome.heading + " :: " + message;
    return outcome;
}

Outcome judge_source(Source *source)
{
    Error error;
    Error_Init(&error);
    CompileStep step = CompileStep_NONE;
    Executable *exe = compile_source(source, &step, &error);
    Outcome outcome;
    // Only whether it compiles matters, so the executable is dropped at once and the outcome keeps
    // fails false.
    if (exe != nullptr) {
        Executable_Free(exe);
    } else {
        const char *qualifier =
            CaseFailure_Qualifier(CaseStage_Name(CaseStage_COMPILE, step), &error);
        std::string heading = qualifier == nullptr ? "Error" : std::string(qualifier) + " Error";
        std::string_view text(Source_GetBody(source), static_cast<size_t>(Source_GetSize(source)));
        // An internal report of either half has the same heading, so the
        // half is part of the stage.
        outcome = aborted(step == CompileStep_GENERATE ? "generate" : "parse", heading,
                          Report_Message(&error, text) + ".");
    }
    Error_Free(&error);
    return outcome;
}

Outcome judge_case(Source *file)
{
    CaseRun run;
    CaseRun_ExecuteSource(file, &run);
    Outcome outcome;
    // Aborted means a stage broke off and left a heading and message; failed means the comparison
    // found a difference, described in the log. Any other result leaves the outcome as not
    // failing.
    if (run.result == TEST_ABORTED) {
        outcome = aborted(stage_word(run.stage), run.failure.heading, run.failure.message);
    } else if (run.result == TEST_FAILED) {
        outcome.fails = true;
        outcome.same = "compare|" + Reduce_DifferenceKind(run.log, true);
        outcome.heading = "compare|" + Reduce_DifferenceKind(run.log, false);
    }
    // The outcome has its own strings by now, so the run can be released.
    CaseRun_Release(&run);
    return outcome;
}

// Whether text at p starts with word.
bool at(std::string_view text, size_t p, std::string_view word)
{
    // p must not exceed text.size(), or substr throws; a tail shorter than word simply compares
    // unequal.
    return text.substr(p, word.size()) == word;
}

// Returns p itself when no digit stands there, which is how the caller notices a missing index.
size_t skip_digits(std::string_view text, size_t p)
{
    while (p < text.size() && Char_IsDigit(text[p])) p++;
    return p;
}

}  // namespace

Source *Reduce_Source(std::string_view text)
{
    // The size is passed on as an int, so longer texts are refused with null.
    if (text.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
    Error error;
    Error_Init(&error);
    Source *source =
        Source_FromString("<reduce>", text.data(), static_cast<int>(text.size()), &error);
    Error_Free(&error);
    // The copy stops at a zero byte; the bytes after it are put back.
    if (source != nullptr && !text.empty()) memcpy(source->body, text.data(), text.size());
    return source;
}

InputKind Reduce_KindOf(std::string_view text)
{
    size_t p = 0;
    while (p < text.size() && isTestCaseSpace(text[p])) p++;
    return startsWithDirective(text.data() + p, text.size() - p) ? InputKind::CASE
                                                                 : InputKind::SOURCE;
}

Outcome Reduce_Judge(InputKind kind, std::string_view text)
{
    Source *source = Reduce_Source(text);
    // A text that can't be loaded counts as not failing, so it never matches a reference.
    if (source == nullptr) return {};
    Outcome outcome = kind == InputKind::CASE ? judge_case(source) : judge_source(source);
    Source_Free(source);
    return outcome;
}

bool Reduce_SameFailure(const Outcome &reference, const Outcome &candidate, KeepMode mode)
{
    // Checked before the mode, since ANY would otherwise accept a text that passes.
    if (!candidate.fails) return false;
    switch (mode) {
        case KeepMode::SAME:
            return candidate.same == reference.same;
        case KeepMode::HEADING:
            return candidate.heading == reference.heading;
        case KeepMode::ANY:
            break;
    }
    return true;
}

std::string Reduce_DifferenceKind(std::string_view log, bool values)
{
    // The comparison's lines: "Executables have different sizes",
    // "Instructions at index I have different opcodes (...)" and
    // "OP Instructions (at index I) have different K operands (at index J) (...)".
    std::string out;
    size_t p = 0;
    // Starting at "Instructions" drops the opcode name before it; a line without that word is kept
    // from its start. "ADD Instructions (at index 3) have different K operands (at index 0) (1 !=
    // 2)" becomes "Instructions have different K operands", or with values "ADD Instructions have
    // different K operands (1 != 2)".
    if (!values) {
        size_t start = log.find("Instructions");
        if (start != std::string_view::npos) p = start;
    }
    while (p < log.size()) {
        // 11 is the length of " (at index "; without digits and a closing parenthesis the text is
        // copied as it stands.
        if (at(log, p, " (at index ") && log.size() > p + 11) {
            size_t end = skip_digits(log, p + 11);
            if (end > p + 11 && end < log.size() && log[end] == ')') {
                p = end + 1;
                continue;
            }
        }
        // The space before "at" goes and the one after the number stays, so "Instructions at index
        // 12 have" becomes "Instructions have".
        if (at(log, p, " at index ")) {
            size_t end = skip_digits(log, p + 10);
            if (end > p + 10) {
                p = end;
                continue;
            }
        }
        // The values compared come last, in parentheses after "have different ...".
        if (!values && log[p] == ' ' && at(log, p, " (") &&
            out.find(" have different ") != std::string::npos)
            break;
        out += log[p++];
    }
    return out;
}

}  // namespace velk::cli
