/*
 * Formats diagnostics onto standard error, behind any pending standard output.
 */
#include "test/diag.h"

#include <cstdarg>
#include <cstdio>

namespace velk {

void diag_printf(const char *fmt, ...)
{
    // A failed flush does not hold back the message.
    fflush(stdout);
    va_list args;
    va_start(args, fmt);
    vfprintf(stderr, fmt, args);
    va_end(args);
}

}  // namespace velk
