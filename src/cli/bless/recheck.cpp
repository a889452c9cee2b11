/*
 * Assembles bytecode text into a program, and accepts a rewritten case only if its text splits
 * again, its source bytes are unchanged and its bytecode assembles to the expected program.
 */
#include "cli/bless/recheck.h"

#include <cstring>

#include "cli/model/pipeline.h"

namespace velk::cli {

Executable *Recheck_Assemble(const char *text, size_t len)
{
    Error error;
    Error_Init(&error);
    Source *source = Source_FromString(BYTECODE_SECTION_NAME, text, static_cast<int>(len), &error);
    Error_Free(&error);
    if (source == nullptr) return nullptr;
    StageFailure failure;
    Executable *exe = Pipeline_Assemble(source, &failure);
    // Released whether or not assembling succeeded; only the program passes to the caller.
    Source_Free(source);
    return exe;
}

bool Recheck_SplitsTo(const std::string &text, const char *old_text, const TestCaseSections &old,
                      Executable *exe)
{
    Error error;
    Error_Init(&error);
    TestCaseSections sections;
    bool split = splitTestCaseText(text.data(), text.size(), &sections, &error);
    Error_Free(&error);
    // The lengths are compared first, so memcmp runs only when both sections hold
    // old.source_length bytes: 10 against 12 fails without reading either.
    if (!split || sections.source_length != old.source_length ||
        memcmp(text.data() + sections.source_offset, old_text + old.source_offset,
               old.source_length) != 0)
        return false;
    Executable *again =
        Recheck_Assemble(text.data() + sections.bytecode_offset, sections.bytecode_length);
    if (again == nullptr) return false;
    std::string log;
    bool same = Pipeline_Compare(exe, again, &log);
    // Only the program assembled here is freed; exe stays with the caller.
    Executable_Free(again);
    return same;
}

}  // namespace velk::cli
