#include "cli/translate.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/listing.h"
#include "cli/output.h"
#include "cli/pipeline.h"

namespace {

// Reads all of standard input into one Source.
Source *load_stdin(Error *error)
{
    std::string text;
    char buffer[1 << 16];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, stdin)) > 0) text.append(buffer, n);
    if (ferror(stdin)) {
        Error_Report(error, true, "Cannot read standard input (%s)", strerror(errno));
        return nullptr;
    }
    // A Source holds at most INT32_MAX bytes; Source_FromString would read
    // only that much of a larger text.
    if (text.size() > 2147483647u) {
        Error_Report(error, true, "Standard input is too big (%zu bytes)", text.size());
        return nullptr;
    }
    return Source_FromString("<stdin>", text.data(), static_cast<int>(text.size()), error);
}

void print_stage_failure(const Style &style, const char *name, const StageFailure &failure)
{
    fprintf(stderr, "%s: %s :: %s\n", Printable(name).c_str(),
            Paint(style.err, Colour::RED, failure.heading).c_str(), failure.message.c_str());
}

// Prints the listing of exe, whose spans point into the text of source.
int print_listing(Executable *exe, Source *source, const CliOptions &options, const Style &style)
{
    SpanText where = {Source_GetBody(source), static_cast<size_t>(Source_GetSize(source)), 0};
    std::string listing;
    ListingFailure failure;
    if (!Listing_Render(exe, options.lines ? &where : nullptr, &listing, &failure)) {
        std::string why = Listing_DescribeFailure(
            exe, failure, Printable(Source_GetName(source)).c_str(), where, style.err);
        fprintf(stderr, "%s %s", Paint(style.err, Colour::RED, "velk:").c_str(), why.c_str());
        return STATUS_FAILED;
    }
    Output_Write(listing);
    return STATUS_OK;
}

using Translator = Executable *(*)(Source *source, StageFailure *failure);

int translate(const CliOptions &options, const Style &style, Translator translator)
{
    const char *path = options.operands[0].c_str();
    Error error;
    Error_Init(&error);
    Source *source = Translate_Load(path, &error);
    if (source == nullptr) {
        fprintf(stderr, "%s %s.\n", Paint(style.err, Colour::RED, "velk:").c_str(),
                Printable(error.message).c_str());
        Error_Free(&error);
        return STATUS_USAGE;
    }
    Error_Free(&error);

    StageFailure failure;
    Executable *exe = translator(source, &failure);
    int status = STATUS_FAILED;
    if (exe == nullptr) {
        print_stage_failure(style, Source_GetName(source), failure);
    } else {
        status = print_listing(exe, source, options, style);
        Executable_Free(exe);
    }
    Source_Free(source);
    return status;
}

}  // namespace

Source *Translate_Load(const char *path, Error *error)
{
    if (strcmp(path, "-") == 0) return load_stdin(error);
    return Source_FromFile(path, error);
}

int Cmd_Compile(const CliOptions &options, const Style &style)
{
    return translate(options, style, Pipeline_Compile);
}

int Cmd_Assemble(const CliOptions &options, const Style &style)
{
    return translate(options, style, Pipeline_Assemble);
}
