#pragma once
// The hints of located diagnostics, one rule per known pitfall of the
// language and the bytecode. Internal to the library.
#include <cstddef>
#include <string_view>

#include "velk/utils/textbuf.h"

namespace velk_internal {

// Appends to out the hint for a known pitfall of the diagnostic headed
// heading with the (printable) message, placed at byte at of text
// (std::string_view::npos: no place); appends nothing when none applies.
void Diagnostic_AppendHint(std::string_view text, std::string_view heading,
                           std::string_view message, size_t at, TextBuf *out);

// Appends to out the hint for a text of lone "\r" breaks where the "#"
// comment on comment_line runs on over lines first to last (1-based), which
// the compiler then never sees. The caller places them by its own lines.
void Diagnostic_AppendHiddenLinesHint(long comment_line, long first, long last, TextBuf *out);

// Appends to out the line "hint: HINT" after indent, with its line feed, as
// a rendered diagnostic ends; colour paints "hint:". For a host that gives
// advice of its own beside a diagnostic's.
void Diagnostic_AppendHintLine(std::string_view indent, std::string_view hint, bool colour,
                               TextBuf *out);

}  // namespace velk_internal
