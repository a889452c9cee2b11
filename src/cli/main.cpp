#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cli/write/atomicfile.h"
#include "cli/command/check.h"
#include "cli/term/memory.h"
#include "cli/command/new.h"
#include "cli/command/options.h"
#include "cli/term/output.h"
#include "cli/reduce/command.h"
#include "cli/command/translate.h"
#include "cli/review/review.h"

using namespace velk;

using namespace velk::cli;

// Standard output is fully buffered with a buffer this large, so that a long
// check run writes its lines in few system calls. The buffer is the
// program's own: given none, the C library ignores the size asked for and
// takes the file's block size (4 KB to a pipe or /dev/null).
constexpr size_t STDOUT_BUFFER_SIZE = 1 << 16;
static char stdout_buffer[STDOUT_BUFFER_SIZE];

namespace {

int run(int argc, char **argv, Style *style)
{
    CliOptions options;
    Error error;
    Error_Init(&error);
    bool parsed = Cli_ParseArgs(argc, argv, &options, &error);
    *style = Cli_DecideStyle(options.color, getenv("NO_COLOR"), isatty(STDOUT_FILENO) != 0,
                             isatty(STDERR_FILENO) != 0);
    if (!parsed) {
        Cli_PrintUsageError(*style, &error, options.command);
        Error_Free(&error);
        return STATUS_USAGE;
    }
    Error_Free(&error);

    if (options.help || options.version) {
        Output_Write(options.help ? Cli_HelpText(options.command) : Cli_VersionText());
        return STATUS_OK;
    }
    switch (options.command) {
        case Command::COMPILE:
            return Cmd_Compile(options, *style);
        case Command::ASSEMBLE:
            return Cmd_Assemble(options, *style);
        case Command::CHECK:
            return Cmd_Check(options, *style);
        case Command::NEW:
            return Cmd_New(options, *style);
        case Command::REVIEW:
            return Cmd_Review(options, *style);
        case Command::REDUCE:
            return Reduce_Main(options, *style);
        case Command::NONE:
            break;
    }
    return STATUS_USAGE;
}

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed, so
// that no file velk opens gets one of them (and standard output's report
// with it). The wrong way round: reading what stands for standard output or
// writing what stands for standard input fails as the closed descriptor
// did, so a closed standard output still ends in "cannot write". False when
// one cannot be opened.
bool fill_standard_descriptors()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is fd, since those below it are open.
        int opened = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (opened != fd) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    Memory_Install();
    if (!fill_standard_descriptors()) return STATUS_USAGE;
    File_RemoveTemporariesOnSignals();
    setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
    Style style;
    int status;
    try {
        status = run(argc, argv, &style);
    } catch (const std::bad_alloc &) {
        // Nothing more may be allocated here, so no Paint.
        fputs(style.err ? "\033[0;31mvelk:\033[0m" : "velk:", stderr);
        fputs(" Internal Error :: No memory.\n", stderr);
        status = STATUS_USAGE;
    }
    return Output_Finish(status, style);
}
