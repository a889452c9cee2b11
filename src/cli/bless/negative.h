#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "cli/view/diagnostic.h"
#include "cli/bless/expect.h"
#include "cli/model/pipeline.h"

namespace velk::cli {

// Expected-diagnostic cases in velk check: a case whose #source section
// carries annotations is judged by its compile's diagnostic instead of by
// the comparison, shown with what was expected and what came, and blessed
// by moving its annotation to the diagnostic.

// An annotated case's reading.
struct NegativeCase {
    std::vector<Expectation> expected;
    ExpectJudgement judgement;
    bool compile_failed = false;
    Diagnostic diagnostic;  // the compile's, when it failed
};

// Reads the annotations of the case that run holds (model is its model) and, when it has any,
// judges it into *negative. False for a case without annotations, and for
// one that stopped before its sections were found: velk check treats both
// as it treats every case.
bool Negative_Judge(const CaseRun &run, const CaseModel &model, NegativeCase *negative);

// Whether the case that run holds may carry annotations, before its model
// is built: false only when neither of its sections holds the two bytes
// "#~" that every annotation starts with, or its sections were not found.
// Negative_Judge then finds none, so a passing case without them need not
// be read again.
bool Negative_MayHold(const CaseRun &run);

// The hint for an aborted case without annotations whose compile failed
// with diagnostic (model is its model), without "hint: ": the annotation that
// would make it a case expecting that diagnostic. Empty for any other
// failure, or when no annotation can say it.
std::string Negative_AbortHint(const CaseModel &model, const Diagnostic &diagnostic);

// velk new --expect-error: the test case that holds the source of plain
// (the model of a plain Velk file whose compile failed with failure) and
// expects that diagnostic: the annotation on its line, the #bytecode section
// empty. Checked to pass; false, with *why, when no annotation can say it.
bool Negative_NewCase(const CaseModel &plain, const StageFailure &failure, std::string *text,
                      std::string *why);

// Why a judged case failed: the judgement's lines, then the compile's
// located diagnostic (path names the file). Every line starts with indent.
std::string Negative_Render(const CaseModel &model, const NegativeCase &negative,
                            std::string_view path, std::string_view indent, bool colour);

// The text --bless writes for a failed annotated case: its annotations
// moved to the compile's diagnostic, checked to make the case pass. False,
// with *why, when the compile succeeded (a negative case is not turned into
// a positive one), its diagnostic names no place, or no annotation can say it.
bool Negative_BlessText(const CaseModel &model, const NegativeCase &negative, std::string *text,
                        std::string *why);

}  // namespace velk::cli
