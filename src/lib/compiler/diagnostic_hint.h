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

}  // namespace velk_internal
