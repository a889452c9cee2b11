#pragma once
#include <cstddef>
#include <string>

#include "test/case.h"
#include "velk/common/executable.h"

namespace velk::cli {

// The checks of a rewritten #bytecode section, made before anything is
// written: it must assemble, and to the program it was written for.

// The program that the len bytes at text assemble to, with its spans; null
// when they do not assemble. The caller frees it.
Executable *Recheck_Assemble(const char *text, size_t len);

// Whether text splits into the #source section of old (in old_text) and a
// #bytecode section that assembles to exe.
bool Recheck_SplitsTo(const std::string &text, const char *old_text, const TestCaseSections &old,
                      Executable *exe);

}  // namespace velk::cli
