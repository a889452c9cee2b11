/*
 * Reports a failed check on stderr, then aborts.
 */
#include "velk/utils/assert.h"

#include <cstdio>
#include <cstdlib>

namespace velk {

void Assert_Fail(const char *cond, const char *file, int line, const char *func)
{
    // abort need not flush stdout's buffered text.
    fflush(stdout);
    fprintf(stderr, "Assertion failed: %s (%s:%d, %s)\n", cond, file, line, func);
    abort();
}

}  // namespace velk
