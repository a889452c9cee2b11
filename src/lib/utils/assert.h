#pragma once

namespace velk {
#pragma GCC visibility push(default)

// Contract checks that stay active in every build type. A failed check is a
// programming error, never a reaction to input: it prints the condition as
// written and stops the program.

[[noreturn]] void Assert_Fail(const char *cond, const char *file, int line, const char *func);

#define VELK_ASSERT(cond) \
    ((cond) ? (void)0 : ::velk::Assert_Fail(#cond, __FILE__, __LINE__, __func__))

#pragma GCC visibility pop
}  // namespace velk
