#include "cli/command/translate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/view/diagnostic.h"
#include "cli/view/listing.h"
#include "cli/term/message.h"
#include "cli/term/output.h"
#include "cli/write/atomicfile.h"
#include "cli/model/pipeline.h"
#include "test/case.h"

namespace velk::cli {

namespace {

// A Source holds at most this many bytes, as its size is a 32-bit count.
constexpr size_t MAX_SOURCE_SIZE = 2147483647;

void report_too_big(const char *name, const char *size, Error *error)
{
    // The words of the library's loader for a file.
    Error_Report(error, true,
                 "File \"%s\" is too big (%s bytes, the largest supported size is 2147483647 "
                 "bytes)",
                 name, size);
}

// Reads the stream on fd to its end into one Source named name; what is
// read stops at the size limit, so an endless stream ends in a report
// rather than in exhausted memory. what names the stream in a read error.
Source *load_stream(int fd, const char *name, const std::string &what, Error *error)
{
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Error_Report(error, true, "cannot read %s (%s)", what.c_str(), strerror(errno));
            return nullptr;
        }
        if (n == 0) break;
        if (static_cast<size_t>(n) > MAX_SOURCE_SIZE - text.size()) {
            report_too_big(name, "more than 2147483647", error);
            return nullptr;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    return Source_FromString(name, text.data(), static_cast<int>(text.size()), error);
}

// Standard input, measured first when it is a regular file.
Source *load_stdin(Error *error)
{
    struct stat st;
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size > static_cast<off_t>(MAX_SOURCE_SIZE)) {
        report_too_big("<stdin>", std::to_string(st.st_size).c_str(), error);
        return nullptr;
    }
    return load_stream(STDIN_FILENO, "<stdin>", "standard input", error);
}

// A named pipe or a pipe's /dev/fd name (velk compile <(...)).
Source *load_pipe(const char *path, Error *error)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Message_CannotOpen(error, path, errno);
        return nullptr;
    }
    Source *source = nullptr;
    try {
        source = load_stream(fd, path, "'" + std::string(path) + "'", error);
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    return source;
}

// The text of source.
std::string_view text_of(Source *source)
{
    return {Source_GetBody(source), static_cast<size_t>(Source_GetSize(source))};
}

// Prints the listing of exe, whose spans point into the text of source.
int print_listing(Executable *exe, Source *source, const CliOptions &options, const Style &style,
                  ListingShape shape)
{
    std::string_view text = text_of(source);
    Program program = Program_Decode(exe);
    // The lines place instructions: indexed only when something is placed.
    LineIndex lines;
    if (options.lines) lines = LineIndex_Of(text);
    SpanText where = {&lines, 0, text.size()};
    std::string listing;
    ListingFailure failure;
    if (!Listing_Render(program, options.lines ? &where : nullptr, &listing, &failure)) {
        if (!options.lines) lines = LineIndex_Of(text);
        fputs(Listing_DescribeFailure(program, failure, Source_GetName(source), where, style.err)
                  .c_str(),
              stderr);
        return STATUS_FAILED;
    }
    if (shape != nullptr) listing = shape(text, listing);
    return Translate_Emit(options, style, listing);
}

// What each command that reads a whole file as one text reads it as, for
// the hint that a test case is not read as one.
struct Reading {
    Translator translator;
    const char *text;
};

constexpr Reading READINGS[] = {
    {Pipeline_Compile, "plain Velk source"},
    {Pipeline_Assemble, "plain bytecode text"},
};

// What translator reads a file as; null for a stage of no such command.
const char *reading_of(Translator translator)
{
    for (const Reading &reading : READINGS)
        if (reading.translator == translator) return reading.text;
    return nullptr;
}

// Whether source is a test case, which velk compile and velk assemble read
// as one plain text (to the compiler its directives are comments).
bool is_test_case(Source *source)
{
    TestCaseSections sections;
    Error error;
    Error_Init(&error);
    bool split = splitTestCaseText(Source_GetBody(source),
                                   static_cast<size_t>(Source_GetSize(source)), &sections, &error);
    Error_Free(&error);
    return split;
}

// name as one word of a shell command: as it is where the shell reads it
// so, in double quotes otherwise, after "--" where it would read as an
// option.
std::string shell_word(const std::string &name)
{
    bool plain = !name.empty();
    for (char c : name)
        plain = plain && (isalnum(static_cast<unsigned char>(c)) != 0 || c == '/' || c == '.' ||
                          c == '_' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@' ||
                          c == '%' || c == '=' || static_cast<unsigned char>(c) >= 0x80);
    std::string word = name;
    if (!plain) {
        word = "\"";
        for (char c : name) {
            if (c == '"' || c == '\\' || c == '$' || c == '`') word += '\\';
            word += c;
        }
        word += '"';
    }
    return !name.empty() && name[0] == '-' ? "-- " + word : word;
}

// The hint under what velk compile or assemble said of a test case read
// from operand. velk check runs regular files only: a case read from
// standard input or a pipe is to be saved in one first.
void print_test_case_hint(const Style &style, Source *source, const char *reading,
                          const std::string &operand)
{
    std::string name = Printable(Source_GetName(source));
    struct stat st;
    bool regular = operand != "-" && stat(operand.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    std::string hint = name + " is a test case, read here as " + reading + "; " +
                       (regular ? "'velk check " + shell_word(name) + "' runs it"
                                : std::string("'velk check' runs it once saved in a file"));
    fputs(Diagnostic_HintLine("", hint, style.err).c_str(), stderr);
}

}  // namespace

int Translate_Emit(const CliOptions &options, const Style &style, const std::string &text)
{
    if (options.output.empty()) {
        Output_Write(text);
        return STATUS_OK;
    }
    Error error;
    Error_Init(&error);
    bool written = File_WriteReport(options.output.c_str(), text, &error);
    // The report names the file, as velk reduce's of its OUT does.
    if (!written)
        fprintf(stderr, "%s %s\n", Paint(style.err, Colour::RED, "velk:").c_str(),
                Printable(error.message).c_str());
    Error_Free(&error);
    return written ? STATUS_OK : STATUS_USAGE;
}

Source *Translate_Open(const CliOptions &options, const Style &style)
{
    Error error;
    Error_Init(&error);
    Source *source = Translate_Load(options.operands[0].c_str(), &error);
    // In the form of every message of velk about a file, a SUITE's included.
    if (source == nullptr)
        fprintf(stderr, "%s %s\n", Paint(style.err, Colour::RED, "velk:").c_str(),
                Printable(error.message).c_str());
    Error_Free(&error);
    return source;
}

void Translate_PrintFailure(const Style &style, Source *source, const CaseModel &model,
                            const StageFailure &failure, bool with_hint)
{
    Diagnostic diagnostic = Diagnostic_OfFailure(failure, model);
    fputs(Diagnostic_Render(model, Source_GetName(source), diagnostic, "", style.err, with_hint)
              .c_str(),
          stderr);
}

Executable *Translate_Stage(Source *source, Translator translator, StageFailure *failure,
                            CaseModel *model)
{
    Executable *exe = translator(source, failure);
    if (exe == nullptr)
        CaseModel_BuildPlain(text_of(source), translator != Pipeline_Assemble, nullptr, model);
    return exe;
}

int Translate_Run(const CliOptions &options, const Style &style, Translator translator,
                  ListingShape shape)
{
    Source *source = Translate_Open(options, style);
    if (source == nullptr) return STATUS_USAGE;

    StageFailure failure;
    CaseModel model;
    Executable *exe = Translate_Stage(source, translator, &failure, &model);
    // A test case read whole fails on what makes it a case (assembled, on
    // its first directive): the hint that it is one replaces the library's,
    // which would read the directive as a comment.
    const char *reading = reading_of(translator);
    bool test_case = reading != nullptr && is_test_case(source);
    int status = STATUS_FAILED;
    if (exe == nullptr) {
        Translate_PrintFailure(style, source, model, failure, !test_case);
    } else {
        status = print_listing(exe, source, options, style, shape);
        Executable_Free(exe);
    }
    if (test_case) print_test_case_hint(style, source, reading, options.operands[0]);
    Source_Free(source);
    return status;
}

Source *Translate_Load(const char *path, Error *error)
{
    if (strcmp(path, "-") == 0) return load_stdin(error);
    struct stat st;
    if (stat(path, &st) != 0 || access(path, R_OK) != 0) {
        Message_CannotOpen(error, path, errno);
        return nullptr;
    }
    if (S_ISREG(st.st_mode)) return Source_FromFile(path, error);
    if (S_ISFIFO(st.st_mode)) return load_pipe(path, error);
    if (S_ISDIR(st.st_mode))
        Error_Report(error, false, "'%s' is a folder, not a file", path);
    else
        Error_Report(error, false, "'%s' is neither a regular file nor a pipe", path);
    return nullptr;
}

int Cmd_Compile(const CliOptions &options, const Style &style)
{
    return Translate_Run(options, style, Pipeline_Compile, nullptr);
}

int Cmd_Assemble(const CliOptions &options, const Style &style)
{
    return Translate_Run(options, style, Pipeline_Assemble, nullptr);
}

}  // namespace velk::cli
