#pragma once

// Every line the runner and the splitter write to standard error goes through
// here. Standard output is fully buffered for speed, so it is flushed before
// each diagnostic: a reader of both streams merged into one (for example
// `velk-test suite 2>&1 | less`) sees a test's error and log lines before its
// result line, in the order they were written.
void diag_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
