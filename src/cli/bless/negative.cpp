#include "cli/bless/negative.h"

#include "cli/model/textpos.h"
#include "test/case.h"

using namespace velk;

namespace velk::cli {

namespace {

// The file line of the diagnostic's place; 0 when it has none.
long line_of(std::string_view text, const Diagnostic &diagnostic)
{
    if (diagnostic.offset < 0) return 0;
    return TextPos_Of(text.data(), text.size(), static_cast<size_t>(diagnostic.offset)).line;
}

// Judges the annotations of the case file text against its compile, which
// failed with *failure or (failure null) succeeded.
bool judge(std::string_view text, const TestCaseSections &sections, const StageFailure *failure,
           NegativeCase *negative)
{
    negative->expected = Expect_Parse(text, sections);
    if (negative->expected.empty()) return false;
    ExpectActual actual;
    actual.failed = negative->compile_failed = failure != nullptr;
    if (actual.failed) {
        negative->diagnostic = Diagnostic_OfFailure(*failure, text.data(), text.size(), &sections);
        actual.line = line_of(text, negative->diagnostic);
        actual.summary = Diagnostic_Summary(negative->diagnostic);
    }
    bool blank = Expect_IsBlank(text, sections.bytecode_offset, sections.bytecode_length);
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
    bool judged = judge(text, sections, exe == nullptr ? &failure : nullptr, negative);
    if (exe != nullptr) Executable_Free(exe);
    return judged;
}

std::string_view text_of(const CaseRun &run)
{
    return std::string_view(Source_GetBody(run.file),
                            static_cast<size_t>(Source_GetSize(run.file)));
}

}  // namespace

bool Negative_Judge(const CaseRun &run, NegativeCase *negative)
{
    bool split = run.compiled != nullptr || run.failure.text != FailureText::FILE;
    if (run.file == nullptr || !split) return false;
    return judge(text_of(run), run.sections, run.compiled == nullptr ? &run.failure : nullptr,
                 negative);
}

std::string Negative_Render(const CaseRun &run, const NegativeCase &negative, std::string_view path,
                            std::string_view indent, bool colour)
{
    std::string out;
    for (const std::string &line : negative.judgement.lines)
        out += std::string(indent) + line + "\n";
    if (negative.compile_failed) {
        std::string_view text = text_of(run);
        out +=
            Diagnostic_Render(text.data(), text.size(), path, negative.diagnostic, indent, colour);
    }
    return out;
}

bool Negative_BlessText(const CaseRun &run, const NegativeCase &negative, std::string *text,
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
    std::string_view old = text_of(run);
    if (!Expect_Bless(old, run.sections, negative.expected,
                      static_cast<size_t>(negative.diagnostic.offset),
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
