/*
 * Turns Velk or bytecode text into an executable, and moves whole files to and from strings. Both
 * builders wrap the text in a Source, run the library on it and release the Source before
 * returning. The caller frees the executable; the message string is written on failure only,
 * prefixed with the failing stage.
 */
#include "velk_text.h"

#include <cstdio>

#include "velk/assembler/assemble.h"
#include "velk/compiler/compile.h"
#include "test/testcase.h"
#include "velk/utils/error.h"
#include "velk/utils/source.h"

using namespace velk;

namespace {

// Takes the message out of a reported record and releases it.
void take_error(Error *error, const char *stage, std::string *why)
{
    *why = std::string(stage) + ": " + (error->occurred ? error->message : "no memory");
    Error_Free(error);
}

}  // namespace

Executable *Bench_Compile(const std::string &text, std::string *why)
{
    Error error;
    Error_Init(&error);
    Source *source =
        Source_FromString(SOURCE_SECTION_NAME, text.data(), static_cast<int>(text.size()), &error);
    if (source == nullptr) {
        take_error(&error, "source", why);
        return nullptr;
    }
    CompileStep step = CompileStep_NONE;
    Executable *exe = compile_source(source, &step, &error);
    // Any step other than GENERATE, including the initial NONE, is reported as parsing.
    if (exe == nullptr)
        take_error(&error, step == CompileStep_GENERATE ? "compilation" : "parsing", why);
    Error_Free(&error);
    Source_Free(source);
    return exe;
}

Executable *Bench_Assemble(const std::string &text, std::string *why)
{
    Error error;
    Error_Init(&error);
    Source *source = Source_FromString(BYTECODE_SECTION_NAME, text.data(),
                                       static_cast<int>(text.size()), &error);
    if (source == nullptr) {
        take_error(&error, "source", why);
        return nullptr;
    }
    Executable *exe = assemble(source, &error);
    if (exe == nullptr) take_error(&error, "assemblation", why);
    Error_Free(&error);
    Source_Free(source);
    return exe;
}

bool Bench_ReadFile(const char *path, std::string *out)
{
    FILE *file = fopen(path, "rb");
    if (file == nullptr) return false;
    char chunk[1 << 16];
    size_t got;
    // Earlier content is replaced; a 100000-byte file then arrives as chunks of 65536 and 34464
    // bytes.
    out->clear();
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) out->append(chunk, got);
    // A zero from fread means end of file or an error, and only ferror tells them apart. After an
    // error, out keeps what was read so far.
    bool ok = ferror(file) == 0;
    fclose(file);
    return ok;
}

bool Bench_WriteFile(const std::string &path, const std::string &text)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose comes first so that the file is closed even after a short write; it also flushes
    // buffered bytes, so a full disk may show up only here.
    return fclose(file) == 0 && ok;
}
