/*
 * Judges test cases whose annotations state the diagnostic they expect, and places such
 * annotations. Negative_Judge parses the annotations, picks the stage whose failure counts and
 * fills a NegativeCase; Negative_Render and Negative_BlessText read that result, so they come
 * after it. Negative_NewCase and Negative_BlessText both let Expect_Bless produce a case text,
 * then run that text as a fresh case and accept it only on a PASS verdict.
 */
#include "cli/bless/negative.h"

#include <algorithm>
#include <cstring>

#include "cli/bless/newcase.h"
#include "cli/model/annotation.h"

namespace velk::cli {

namespace {

// The file line of the diagnostic's place; 0 when it has none.
long line_of(const CaseModel &model, const Diagnostic &diagnostic)
{
    // A negative offset means no place. It has to be caught before the cast, which would wrap it
    // to a huge position.
    if (diagnostic.offset < 0) return 0;
    return TextPos_At(model.lines, static_cast<size_t>(diagnostic.offset)).line;
}

// Judges the annotations expected of the case of model against the stage
// they expect a diagnostic of, which failed with *failure or (failure null)
// succeeded.
bool judge(const CaseModel &model, std::vector<Expectation> expected, const StageFailure *failure,
           NegativeCase *negative)
{
    // The parameter is moved from here, so the call to Expect_Judge below has to read
    // negative->expected.
    negative->expected = std::move(expected);
    ExpectActual actual;
    actual.failed = negative->compile_failed = failure != nullptr;
    if (actual.failed) {
        negative->diagnostic = Diagnostic_OfFailure(*failure, model);
        actual.line = line_of(model, negative->diagnostic);
        actual.summary = Diagnostic_Summary(negative->diagnostic);
    }
    // The verdict also depends on whether #bytecode is blank, so that is worked out from the
    // section's bounds in the model's text.
    const TestCaseSections &s = model.sections;
    bool blank = Expect_IsBlank(model.text, s.bytecode_offset, s.bytecode_length);
    negative->judgement = Expect_Judge(negative->expected, actual, blank);
    return true;
}

// Runs text as a case of its own and judges it.
bool run_and_judge(const std::string &text, NegativeCase *negative)
{
    // The error only satisfies the call: its message is dropped, and a null file is reported as
    // false, which callers treat like a failed verdict.
    Error error;
    Error_Init(&error);
    Source *file = Source_FromString("<case>", text.data(), static_cast<int>(text.size()), &error);
    Error_Free(&error);
    if (file == nullptr) return false;
    CaseRun run;
    CaseRun_ExecuteSource(file, &run);
    Source_Free(file);
    CaseModel model;
    CaseModel_OfRun(run, &model);
    bool judged = Negative_Judge(run, model, negative);
    CaseRun_Release(&run);
    return judged;
}

}  // namespace

bool Negative_Judge(const CaseRun &run, const CaseModel &model, NegativeCase *negative)
{
    // A failure placed in the file as a whole, with nothing compiled, means there are no sections
    // to read annotations from.
    bool split = run.compiled != nullptr || run.failure.text != FailureText::FILE;
    if (run.file == nullptr || !split || !model.split) return false;
    std::vector<Expectation> expected = Expect_Parse(model);
    if (expected.empty()) return false;
    // Annotations in #bytecode expect the assembler's diagnostic, which
    // comes only once the source compiled; a compile's failure is what came
    // instead.
    bool bytecode = std::any_of(expected.begin(), expected.end(),
                                [](const Expectation &e) { return e.in_bytecode; });
    // With annotations in #bytecode, an abort at either stage counts as the failure, so a source
    // that does not compile is judged too, with its own diagnostic. Without them only the compile
    // matters: a case that compiled and aborted later is judged as having succeeded.
    bool failed = bytecode ? run.result == TEST_ABORTED : run.compiled == nullptr;
    return judge(model, std::move(expected), failed ? &run.failure : nullptr, negative);
}

bool Negative_MayHold(const CaseRun &run)
{
    // The stage test comes before the section offsets are used: substr throws when an offset lies
    // past the end of the text.
    if (run.file == nullptr || run.stage < CaseStage_COMPILE) return false;
    std::string_view text(Source_GetBody(run.file), static_cast<size_t>(Source_GetSize(run.file)));
    const TestCaseSections &s = run.sections;
    return text.substr(s.source_offset, s.source_length).find(ANNOTATION_MARKER) != text.npos ||
           text.substr(s.bytecode_offset, s.bytecode_length).find(ANNOTATION_MARKER) != text.npos;
}

std::string Negative_AbortHint(const CaseModel &model, const Diagnostic &diagnostic)
{
    bool stage = diagnostic.text == FailureText::SOURCE || diagnostic.text == FailureText::BYTECODE;
    if (!model.split || !stage || diagnostic.offset < 0) return "";
    std::string add = Expect_Suggestion(model, static_cast<size_t>(diagnostic.offset),
                                        Diagnostic_Summary(diagnostic));
    if (add.empty()) return "";
    const TestCaseSections &s = model.sections;
    bool blank = Expect_IsBlank(model.text, s.bytecode_offset, s.bytecode_length);
    // A source diagnostic in a case that still has bytecode needs two steps, so the hint then
    // reads "empty #bytecode and " before the suggestion.
    bool empty_first = !blank && diagnostic.text == FailureText::SOURCE;
    return "to expect this diagnostic, " + std::string(empty_first ? "empty #bytecode and " : "") +
           add;
}

bool Negative_NewCase(const CaseModel &plain, const StageFailure &failure, std::string *text,
                      std::string *why)
{
    Diagnostic diagnostic = Diagnostic_OfFailure(failure, plain);
    if (diagnostic.offset < 0) {
        *why = "the diagnostic names no place for an annotation";
        return false;
    }
    // An empty listing leaves #bytecode blank, as suits a source that does not compile.
    std::string bare = NewCase_Text(plain.text, "");
    TestCaseSections sections;
    Error error;
    Error_Init(&error);
    bool split = splitTestCaseText(bare.data(), bare.size(), &sections, &error);
    Error_Free(&error);
    if (!split) {
        *why = "the source does not make a test case";
        return false;
    }
    CaseModel model;
    CaseModel_Build(bare, sections, nullptr, nullptr, &model);
    // The source's text follows the "#source" line whole.
    size_t directive_end = strlen("#source");
    // The diagnostic's offset counts from the start of the plain file and must be shifted past the
    // directive line. "#source" is 7 bytes, so offset 4 becomes 12 after a one-byte line break and
    // 13 after "\r\n".
    size_t source_start = directive_end + (bare.compare(directive_end, 2, "\r\n") == 0 ? 2 : 1);
    size_t at = source_start + static_cast<size_t>(diagnostic.offset);
    if (!Expect_Bless(model, Expect_Parse(model), at, Diagnostic_Summary(diagnostic), text, why))
        return false;
    NegativeCase again;
    // By now *text is already filled, so on false the caller must not use it. A text in which no
    // annotation is found again also fails here.
    if (!run_and_judge(*text, &again) || again.judgement.verdict != ExpectVerdict::PASS) {
        *why = "the annotation would not make the case pass";
        return false;
    }
    return true;
}

std::string Negative_Render(const CaseModel &model, const NegativeCase &negative,
                            std::string_view path, std::string_view indent, bool colour)
{
    std::string out;
    for (const std::string &line : negative.judgement.lines)
        out += std::string(indent) + line + "\n";
    // A failed compile is shown with its diagnostic; the hidden-lines hint below is only for a
    // stage that succeeded, where there is no diagnostic to show.
    if (negative.compile_failed) {
        out += Diagnostic_Render(model, path, negative.diagnostic, indent, colour);
        return out;
    }
    // A source that compiled where a diagnostic was expected may have had
    // its code hidden in a comment.
    std::string hint = Diagnostic_HiddenLinesHint(model);
    if (!hint.empty()) out += Diagnostic_HintLine(indent, hint, colour);
    return out;
}

bool Negative_BlessText(const CaseModel &model, const NegativeCase &negative, std::string *text,
                        std::string *why)
{
    bool bytecode = std::any_of(negative.expected.begin(), negative.expected.end(),
                                [](const Expectation &e) { return e.in_bytecode; });
    // Tested first because negative.diagnostic is filled only when the stage failed; the checks
    // below rely on it.
    if (!negative.compile_failed) {
        *why = bytecode ? "the #bytecode section assembles: remove its annotations by hand to "
                          "make it a case that must pass"
                        : "the source compiles: remove its annotations by hand to make it a case "
                          "that must compile";
        return false;
    }
    // Moving the annotations to a source diagnostic would change which stage the case is about, so
    // this is refused.
    if (bytecode && negative.diagnostic.text != FailureText::BYTECODE) {
        *why =
            "the source does not compile, and the annotations of #bytecode expect the "
            "assembler's diagnostic";
        return false;
    }
    if (negative.diagnostic.offset < 0) {
        *why = "the diagnostic names no place for an annotation";
        return false;
    }
    if (!Expect_Bless(model, negative.expected, static_cast<size_t>(negative.diagnostic.offset),
                      Diagnostic_Summary(negative.diagnostic), text, why))
        return false;
    // The new text is judged into a separate NegativeCase, which leaves the caller's result as it
    // was.
    NegativeCase again;
    if (!run_and_judge(*text, &again) || again.judgement.verdict != ExpectVerdict::PASS) {
        *why = "the rewritten annotation would not make the case pass";
        return false;
    }
    return true;
}

}  // namespace velk::cli
