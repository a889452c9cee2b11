// Fuzz target: the aligned failure view. The input is two bytecode texts
// split at the first zero byte (the #bytecode section's, then the compiled
// program's). For any two programs the views are made without a fault, the
// unified diff turns the one listing into the other, and it is empty
// exactly when the programs are equal.
#include <cstdint>
#include <cstring>
#include <string>

#include "cli/view/diff.h"
#include "cli/model/pipeline.h"
#include "fuzz_cli.h"
#include "unified_patch.h"

using namespace velk;

using namespace velk::cli;

namespace {

// One input.
void fuzz_one(const uint8_t *data, size_t size)
{
    // Both texts end in a zero byte, as a loaded file does.
    std::string expected_text, compiled_text;
    if (!FuzzSplitAtZero(data, size, &expected_text, &compiled_text)) return;
    Executable *expected = FuzzStage(Pipeline_Assemble, expected_text.data(), expected_text.size());
    Executable *compiled = expected != nullptr ? FuzzStage(Pipeline_Assemble, compiled_text.data(),
                                                           compiled_text.size())
                                               : nullptr;
    if (compiled != nullptr) {
        std::string log;
        bool same = Pipeline_Compare(compiled, expected, &log);
        Program compiled_program = Program_Decode(compiled);
        Program expected_program = Program_Decode(expected);
        LineIndex compiled_lines = LineIndex_Of(compiled_text);
        LineIndex expected_lines = LineIndex_Of(expected_text);
        DiffInput input = {&compiled_program,
                           &expected_program,
                           log,
                           SpanText{&compiled_lines, 0, compiled_text.size()},
                           SpanText{&expected_lines, 0, expected_text.size()},
                           nullptr};
        Diff_Render(input, true, "  ");
        std::string view = Diff_Render(input, false, "  ");
        bool marked = view.find("\n  > ") != std::string::npos ||
                      view.find("\n  + ") != std::string::npos ||
                      view.find("\n  - ") != std::string::npos;
        FUZZ_CHECK(marked != same);
        if (!same) FUZZ_CHECK(!Diff_Headline(input).empty());
        std::string old_listing, new_listing, patched;
        Diff_Listings(input, &old_listing, &new_listing);
        std::string diff = Diff_Unified(input);
        FUZZ_CHECK(velk_test::ApplyUnifiedDiff(old_listing, diff, &patched));
        FUZZ_CHECK(patched == new_listing);
        if (same) FUZZ_CHECK(diff.empty());
    }
    if (compiled != nullptr) Executable_Free(compiled);
    if (expected != nullptr) Executable_Free(expected);
}

}  // namespace

VELK_FUZZ_TARGET(fuzz_one)
