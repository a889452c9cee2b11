#pragma once
#include <string>
#include <string_view>

#include "velk/common/executable.h"

namespace velk::cli {

// The text of a new test case, made from a plain Velk source file.

// The test case that holds source and the listing of its program: the
// #source section with the text as it is, a blank line, and the #bytecode
// section, in the source's line endings ("\r\n" when it has any).
std::string NewCase_Text(std::string_view source, const std::string &listing);

// The offset of the first directive in source ("#source" or "#bytecode" not
// followed by a letter), which would end the section that holds it; npos
// when there is none.
size_t NewCase_FindDirective(std::string_view source);

}  // namespace velk::cli
