#pragma once
#include <string>
#include <string_view>

#include "cli/model/case_model.h"

// Expected failures: a case that cannot pass yet (a float with no bytecode
// text, a known compiler fault) says so in a Velk comment of its #source
// section,
//
//     # XFAIL: 1.7 has no bytecode text
//
// and velk check reports it XFAIL (a success) while it fails or aborts, and
// XPASS (a failure) once it passes, so that the marker is removed then. Being
// a comment, the marker changes nothing the compiler sees; velk-test knows
// nothing of it.

namespace velk::cli {

// The word that starts a marker's comment text, before its colon.
constexpr std::string_view XFAIL_WORD = "XFAIL";

struct XfailMarker {
    long line = 0;       // in the whole file
    std::string reason;  // the text after "XFAIL:", trimmed; may be empty (an error)
};

// Finds the first marker among the comments of the #source section of the
// case of model (as velk reads them: a line ends at any line break). False
// when there is none, or the case was not split.
bool Xfail_Find(const CaseModel &model, XfailMarker *marker);

// Whether the #source section of the case that run holds may carry a
// marker, before its model is built: false only when it holds no
// XFAIL_WORD, which every marker's comment does, or the case was not split. Xfail_Find
// then finds none, so a passing case without it need not be read again.
bool Xfail_MayHold(const CaseRun &run);

}  // namespace velk::cli
