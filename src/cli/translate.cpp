/*
 * Turns one input, a file or standard input, into a printed listing. Translate_Run loads the text
 * as a Source, hands it to the translator it was given, and prints either the Executable's listing
 * or the stage's failure. Cmd_Compile and Cmd_Assemble differ only in the translator they pass.
 * The Source has to outlive the Executable's listing, which is rendered against its text, so it is
 * freed last.
 */
#include "cli/translate.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/diagnostic.h"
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
    // fread returns 0 both at the end of input and on an error; only ferror tells them apart, and
    // without it a partial text would be translated as if whole.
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

// The failure located in the file the stage read whole.
void print_stage_failure(const Style &style, Source *source, const StageFailure &failure)
{
    const char *text = Source_GetBody(source);
    size_t len = static_cast<size_t>(Source_GetSize(source));
    Diagnostic diagnostic = Diagnostic_OfFailure(failure, text, len, nullptr);
    fputs(Diagnostic_Render(text, len, Source_GetName(source), diagnostic, "", style.err).c_str(),
          stderr);
}

// Prints the listing of exe, whose spans point into the text of source.
int print_listing(Executable *exe, Source *source, const CliOptions &options, const Style &style,
                  ListingShape shape)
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
    // A null shape, as Cmd_Compile and Cmd_Assemble pass, prints the listing as rendered.
    if (shape != nullptr) listing = shape(std::string_view(where.text, where.len), listing);
    Output_Write(listing);
    return STATUS_OK;
}

}  // namespace

// Returns STATUS_USAGE when the input cannot be loaded, STATUS_FAILED when the translator or the
// listing fails, and STATUS_OK once the listing is written. options.operands must hold at least
// one entry, the path.
int Translate_Run(const CliOptions &options, const Style &style, Translator translator,
                  ListingShape shape)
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
        print_stage_failure(style, source, failure);
    } else {
        status = print_listing(exe, source, options, style, shape);
        Executable_Free(exe);
    }
    Source_Free(source);
    return status;
}

Source *Translate_Load(const char *path, Error *error)
{
    // Only the exact operand - means standard input; a file of that name can be given as ./-
    // instead.
    if (strcmp(path, "-") == 0) return load_stdin(error);
    return Source_FromFile(path, error);
}

int Cmd_Compile(const CliOptions &options, const Style &style)
{
    return Translate_Run(options, style, Pipeline_Compile, nullptr);
}

int Cmd_Assemble(const CliOptions &options, const Style &style)
{
    return Translate_Run(options, style, Pipeline_Assemble, nullptr);
}
