#include "cli/term/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/term/status.h"

namespace velk::cli {

namespace {

// The errno of the first failed write, 0 while none has failed. Only the
// thread that prints writes to standard output.
int first_failure = 0;

// Keeps the cause of a failure that the last call left, unless one is kept.
void note_failure(bool failed)
{
    if (!failed || first_failure != 0) return;
    first_failure = errno != 0 ? errno : EIO;
}

}  // namespace

void Output_Write(std::string_view text, bool flush)
{
    errno = 0;
    note_failure(fwrite(text.data(), 1, text.size(), stdout) != text.size() || ferror(stdout));
    if (flush) Output_Flush();
}

void Output_Flush()
{
    errno = 0;
    note_failure(fflush(stdout) != 0 || ferror(stdout));
}

int Output_Finish(int status, const Style &style)
{
    Output_Flush();
    if (first_failure == 0) return status;
    fprintf(stderr, "%s cannot write to standard output (%s)\n",
            Paint(style.err, Colour::RED, "velk:").c_str(), strerror(first_failure));
    return STATUS_USAGE;
}

}  // namespace velk::cli
