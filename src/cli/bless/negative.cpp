#include "cli/bless/negative.h"

#include <cstring>

#include "cli/bless/newcase.h"

namespace velk::cli {

namespace {

// The file line of the diagnostic's place; 0 when it has none.
long line_of(const CaseModel &model, const Diagnostic &diagnostic)
{
    if (diagnostic.offset < 0) return 0;
    return TextPos_At(model.lines, static_cast<size_t>(diagnostic.offset)).line;
}

// Judges the annotations of the case of model against its compile, which
// failed with *failure or (failure null) succeeded.
bool judge(const CaseModel &model, const StageFailure *failure, NegativeCase *negative)
{
    negative->expected = Expect_Parse(model);
    if (negative->expected.empty()) return false;
    ExpectActual actual;
    actual.failed = negative->compile_failed = failure != nullptr;
    if (actual.failed) {
        negative->diagnostic = Diagnostic_OfFailure(*failure, model);
        actual.line = line_of(model, negative->diagnostic);
        actual.summary = Diagnostic_Summary(negative->diagnostic);
    }
    const TestCaseSections &s = model.sections;
    bool blank = Expect_IsBlank(model.text, s.bytecode_offset, s.bytecode_length);
    negative->judgement = Expect_Judge(negative->expected, actual, blank);
    return true;
}

// Compiles the #source section of text and judges the case.
bool compile_and_judge(std::string_view text, const TestCaseSections &sections,
                       NegativeCase *negative)
{
    Error error;
    Error_Init(&error);
    Source *source = Source_FromString(SOURCE_SECTION_NAME, text.data() + sections.source_offset,
                                       static_cast<int>(sections.source_length), &error);
    StageFailure failure;
    Executable *exe = nullptr;
    if (source == nullptr) {
        failure = StageFailure{"Internal Error", std::string(error.message) + ".", -1, 0,
                               FailureText::SOURCE};
    } else {
        exe = Pipeline_Compile(source, &failure);
        failure.text = FailureText::SOURCE;
        Source_Free(source);
    }
    Error_Free(&error);
    CaseModel model;
    CaseModel_Build(text, sections, nullptr, nullptr, &model);
    bool judged = judge(model, exe == nullptr ? &failure : nullptr, negative);
    if (exe != nullptr) Executable_Free(exe);
    return judged;
}

}  // namespace

bool Negative_Judge(const CaseRun &run, const CaseModel &model, NegativeCase *negative)
{
    bool split = run.compiled != nullptr || run.failure.text != FailureText::FILE;
    if (run.file == nullptr || !split || !model.split) return false;
    return judge(model, run.compiled == nullptr ? &run.failure : nullptr, negative);
}

std::string Negative_AbortHint(const CaseModel &model, const Diagnostic &diagnostic)
{
    if (!model.split || diagnostic.text != FailureText::SOURCE || diagnostic.offset < 0) return "";
    std::string add = Expect_Suggestion(model, static_cast<size_t>(diagnostic.offset),
                                        Diagnostic_Summary(diagnostic));
    if (add.empty()) return "";
    const TestCaseSections &s = model.sections;
    bool blank = Expect_IsBlank(model.text, s.bytecode_offset, s.bytecode_length);
    return "to expect this diagnostic, " + std::string(blank ? "" : "empty #bytecode and ") + add;
}

bool Negative_NewCase(const CaseModel &plain, const StageFailure &failure, std::string *text,
                      std::string *why)
{
    Diagnostic diagnostic = Diagnostic_OfFailure(failure, plain);
    if (diagnostic.offset < 0) {
        *why = "the diagnostic names no place for an annotation";
        return false;
    }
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
    size_t source_start = directive_end + (bare.compare(directive_end, 2, "\r\n") == 0 ? 2 : 1);
    size_t at = source_start + static_cast<size_t>(diagnostic.offset);
    if (!Expect_Bless(model, Expect_Parse(model), at, Diagnostic_Summary(diagnostic), text, why))
        return false;
    Error_Init(&error);
    split = splitTestCaseText(text->data(), text->size(), &sections, &error);
    Error_Free(&error);
    NegativeCase again;
    if (!split || !compile_and_judge(*text, sections, &again) ||
        again.judgement.verdict != ExpectVerdict::PASS) {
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
    if (negative.compile_failed) {
        out += Diagnostic_Render(model, path, negative.diagnostic, indent, colour);
        return out;
    }
    // A source that compiled where a diagnostic was expected may have had
    // its code hidden in a comment.
    std::string hint = CaseModel_HiddenLinesHint(model);
    if (!hint.empty()) out += Diagnostic_HintLine(indent, hint, colour);
    return out;
}

bool Negative_BlessText(const CaseModel &model, const NegativeCase &negative, std::string *text,
                        std::string *why)
{
    if (!negative.compile_failed) {
        *why =
            "the source compiles: remove its annotations by hand to make it a case that "
            "must compile";
        return false;
    }
    if (negative.diagnostic.offset < 0) {
        *why = "the diagnostic names no place for an annotation";
        return false;
    }
    if (!Expect_Bless(model, negative.expected, static_cast<size_t>(negative.diagnostic.offset),
                      Diagnostic_Summary(negative.diagnostic), text, why))
        return false;
    TestCaseSections sections;
    Error error;
    Error_Init(&error);
    bool split = splitTestCaseText(text->data(), text->size(), &sections, &error);
    Error_Free(&error);
    NegativeCase again;
    if (!split || !compile_and_judge(*text, sections, &again) ||
        again.judgement.verdict != ExpectVerdict::PASS) {
        *why = "the rewritten annotation would not make the case pass";
        return false;
    }
    return true;
}

}  // namespace velk::cli
