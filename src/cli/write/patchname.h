#pragma once
#include <string>
#include <string_view>

namespace velk::cli {

// A file name as the "---" and "+++" lines of a unified diff write it, so
// that `patch -p0` and `git apply -p0` both find the file for every name:
// without a leading "./" (which git apply rejects), ended by a tab (patch
// would otherwise end a name at its first blank), and C-quoted, with octal
// escapes, when it starts or ends with a blank or holds a control byte, a
// quote, a backslash or a byte that is not part of well-formed UTF-8, as
// both tools read quoted names.
std::string Patch_FileName(std::string_view path);

}  // namespace velk::cli
