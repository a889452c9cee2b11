#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "cli/model/case_model.h"
#include "cli/model/pipeline.h"

namespace velk::cli {

// Located diagnostics: a stage's failure shown as compilers show theirs,
// "FILE:LINE:COL: Heading :: message", the line of the file under it with a
// caret at the place, and a hint for the language's known pitfalls.
// The library renders them and gives their hints (<velk/compiler/
// diagnostic.h>), so that velk and an embedder print the same text; velk
// places them in the whole file the user edits (the case file, not the
// section the stage read), by the case model's line index.

// One failure of a stage, placed in a file's text.
struct Diagnostic {
    std::string heading;  // "Parsing Error", as velk-test heads it
    std::string message;  // "Missing \")\", after sub-expression.", printable
    long offset = -1;     // byte offset into the file's text; -1 when no place is known
    size_t length = 0;    // bytes of the span from offset (0: a point)
    FailureText text = FailureText::FILE;  // the text the stage read
};

// The place in the case's file of a span that a stage reported at
// (pos_offset, pos_length) in the text it read. pos_offset -1 stays -1. A
// place at or past that text's end (the stage ran out of text) is moved back
// to just after its code, by the library's rule (Diagnostic_PlaceReport): the
// #source section's last token, as the model's tokens give it, or the last
// byte of the #bytecode section that is not white space, where the text the
// stage still wanted should have been, instead of onto the next directive's
// line.
void Diagnostic_Place(const CaseModel &model, FailureText text, int pos_offset, int pos_length,
                      Diagnostic *diagnostic);

// The diagnostic of a stage's failure in the case (or plain file) of model.
Diagnostic Diagnostic_OfFailure(const StageFailure &failure, const CaseModel &model);

// "Heading :: message", the text an expected-diagnostic annotation matches.
std::string Diagnostic_Summary(const Diagnostic &diagnostic);

// The hint for a file whose lone "\r" line breaks let a "#" comment hide
// lines from the compiler, without "hint: "; empty when none does.
std::string Diagnostic_HiddenLinesHint(const CaseModel &model);

// The hint for a known pitfall at the diagnostic's place in model's file,
// without "hint: " and line feed; empty when none applies. A compile's
// diagnostic in a file where a comment hides lines gets that hint first.
std::string Diagnostic_Hint(const CaseModel &model, const Diagnostic &diagnostic);

// The line "hint: HINT" after indent, with its line feed; colour paints
// "hint:".
std::string Diagnostic_HintLine(std::string_view indent, const std::string &hint, bool colour);

// The whole diagnostic for the file name (printed through Printable): the
// headline, then, with a place, the line and its caret, then a hint line
// if any (none without with_hint, where the caller has a better one to
// give). Every line starts with indent and ends with a line feed; colour
// paints the heading, the caret and "hint:".
std::string Diagnostic_Render(const CaseModel &model, std::string_view name,
                              const Diagnostic &diagnostic, std::string_view indent, bool colour,
                              bool with_hint = true);

}  // namespace velk::cli
