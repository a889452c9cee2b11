#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cli/check.h"
#include "cli/newcase.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/translate.h"

// Standard output is fully buffered with a buffer this large, so that a long
// check run writes its lines in few system calls.
constexpr size_t STDOUT_BUFFER_SIZE = 1 << 16;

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
        case Command::NONE:
            break;
    }
    return STATUS_USAGE;
}

}  // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOFBF, STDOUT_BUFFER_SIZE);
    Style style;
    int status = run(argc, argv, &style);
    return Output_Finish(status, style);
}
