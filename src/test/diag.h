#pragma once

namespace velk {

// The colours of velk-test's defined output. It always writes them, to a
// terminal or not: they are part of the bytes it is defined to print.
#define VELK_RED "\033[0;31m"
#define VELK_YELLOW "\033[0;33m"
#define VELK_BLUE "\033[0;34m"
#define VELK_GREY "\033[0;37m"
#define VELK_RESET "\033[0m"

// Every line the runner and the splitter write to standard error goes through
// here. Standard output is fully buffered for speed, so it is flushed before
// each diagnostic: a reader of both streams merged into one (for example
// `velk-test suite 2>&1 | less`) sees a test's error and log lines before its
// result line, in the order they were written.
void diag_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace velk
