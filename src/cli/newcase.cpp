#include "cli/newcase.h"

#include <cstdio>
#include <cstring>

#include "cli/diagnostic.h"
#include "cli/listing.h"
#include "cli/output.h"
#include "cli/pipeline.h"
#include "cli/textpos.h"
#include "cli/translate.h"
#include "test/testcase.h"

std::string NewCase_Text(std::string_view source, const std::string &listing)
{
    bool crlf = source.find("\r\n") != std::string_view::npos;
    std::string eol = crlf ? "\r\n" : "\n";
    std::string out = "#source" + eol;
    out += source;
    if (!source.empty() && source.back() != '\n') out += eol;
    out += eol + "#bytecode" + eol;
    for (char c : listing) {
        if (c == '\n')
            out += eol;
        else
            out += c;
    }
    return out;
}

size_t NewCase_FindDirective(std::string_view source)
{
    for (size_t i = source.find('#'); i != std::string_view::npos; i = source.find('#', i + 1))
        if (startsWithDirective(source.data() + i, source.size() - i)) return i;
    return std::string_view::npos;
}

int Cmd_New(const CliOptions &options, const Style &style)
{
    std::string red = Paint(style.err, Colour::RED, "velk:");
    Error error;
    Error_Init(&error);
    Source *source = Translate_Load(options.operands[0].c_str(), &error);
    if (source == nullptr) {
        fprintf(stderr, "%s %s.\n", red.c_str(), Printable(error.message).c_str());
        Error_Free(&error);
        return STATUS_USAGE;
    }
    Error_Free(&error);
    const char *name = Source_GetName(source);
    std::string_view text(Source_GetBody(source), static_cast<size_t>(Source_GetSize(source)));

    int status = STATUS_FAILED;
    size_t directive = NewCase_FindDirective(text);
    StageFailure failure;
    Executable *exe = nullptr;
    if (directive != std::string_view::npos) {
        TextPos pos = TextPos_Of(text.data(), text.size(), directive);
        fprintf(stderr,
                "%s %s:%d:%d: a test case cannot hold this source: the directive here would end "
                "its #source section\n",
                red.c_str(), Printable(name).c_str(), pos.line, pos.column);
    } else if ((exe = Pipeline_Compile(source, &failure)) == nullptr) {
        Diagnostic diagnostic{failure.heading, failure.message, -1, 0};
        fputs(Diagnostic_Render(text.data(), text.size(), name, diagnostic, "", style.err).c_str(),
              stderr);
    } else {
        std::string listing;
        ListingFailure why;
        SpanText where = {text.data(), text.size(), 0};
        if (Listing_Render(exe, nullptr, &listing, &why)) {
            Output_Write(NewCase_Text(text, listing));
            status = STATUS_OK;
        } else {
            std::string described =
                Listing_DescribeFailure(exe, why, Printable(name).c_str(), where, style.err);
            fprintf(stderr, "%s %s", red.c_str(), described.c_str());
        }
        Executable_Free(exe);
    }
    Source_Free(source);
    return status;
}
