#include <csignal>
#include <cstdio>

#include "test/diag.h"
#include "test/runner.h"

// Standard output is fully buffered with a buffer this large, so that a long
// suite writes its result lines in few system calls; every diagnostic on
// standard error flushes it first (see test/diag.h). The buffer is the
// program's own: given none, the C library ignores the size asked for and
// takes the file's block size (4 KB to a pipe or /dev/null, 110 writes for
// a suite of 10,000 cases against 7 with this one).
constexpr size_t STDOUT_BUFFER_SIZE = 1 << 16;
static char stdout_buffer[STDOUT_BUFFER_SIZE];

int main(int argc, char **argv)
{
    // A reader that went away and the file size limit would otherwise end
    // the program in a signal on the next write; ignored, that write fails
    // like one to a full disk and the failure is said below.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
    if (argc > 1) {
        velk::runTestSuite(argv[1]);
        // The exit status stays 0 whatever happened, so a result that could
        // not be written (a full disk, a closed pipe) is at least said.
        if (fflush(stdout) != 0 || ferror(stdout))
            fprintf(stderr, VELK_RED "Error" VELK_RESET
                                     " :: Couldn't write the results to standard output.\n");
        return 0;
    }
    velk::diag_printf(VELK_RED "Error" VELK_RESET " :: No test suite folder name was provided.\n");
    // A program started with no arguments at all has no name to show.
    const char *program = argc > 0 && argv[0] != nullptr ? argv[0] : "velk-test";
    velk::diag_printf(VELK_GREY "Usage" VELK_RESET " :: %s <path>\n", program);
    return -1;
}
