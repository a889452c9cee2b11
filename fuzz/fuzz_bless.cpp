// Fuzz target: the partial rewrite of --bless. The input is a test case,
// optionally followed by a zero byte and the Velk source of the program to
// bless it to (else its own #source section). Whatever the two, the blessed
// text splits into the same #source section, its #bytecode section
// assembles to the program, every byte before the #bytecode keyword and
// after the section stays, and every statement that the alignment keeps
// stands in the new text as it was, in order.
#include <cstdint>
#include <cstring>
#include <string>

#include "cli/bless/bless.h"
#include "cli/bless/newcase.h"
#include "cli/view/listing.h"
#include "cli/model/pipeline.h"
#include "cli/bless/rebless.h"
#include "fuzz_cli.h"

using namespace velk;

using namespace velk::cli;

namespace {

bool split(const std::string &text, TestCaseSections *sections)
{
    Error error;
    Error_Init(&error);
    bool ok = splitTestCaseText(text.data(), text.size(), sections, &error);
    Error_Free(&error);
    return ok;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void check_blessed(const std::string &text, const TestCaseSections &old, Executable *program,
                   const std::string &listing)
{
    std::string blessed;
    std::string why;
    if (!Bless_Splice(text.data(), text.size(), old, listing, &blessed, &why)) {
        // Only a listing that no case can hold is refused.
        FUZZ_CHECK(NewCase_FindDirective(listing) != std::string::npos);
        return;
    }
    TestCaseSections now;
    FUZZ_CHECK(split(blessed, &now));
    FUZZ_CHECK(now.source_length == old.source_length);
    FUZZ_CHECK(memcmp(blessed.data() + now.source_offset, text.data() + old.source_offset,
                      old.source_length) == 0);
    Executable *again =
        FuzzStage(Pipeline_Assemble, blessed.data() + now.bytecode_offset, now.bytecode_length);
    FUZZ_CHECK(again != nullptr);
    std::string log;
    FUZZ_CHECK(Pipeline_Compare(program, again, &log));
    Executable_Free(again);

    size_t keyword_end = old.bytecode_offset;
    while (keyword_end > 0 && is_space(text[keyword_end - 1])) keyword_end--;
    size_t section_end = old.bytecode_offset + old.bytecode_length;
    size_t after = text.size() - section_end;
    FUZZ_CHECK(blessed.compare(0, keyword_end, text, 0, keyword_end) == 0);
    FUZZ_CHECK(blessed.size() >= after);
    FUZZ_CHECK(blessed.compare(blessed.size() - after, after, text, section_end, after) == 0);

    // The statements that stay, found in order in the new text.
    Executable *old_exe =
        FuzzStage(Pipeline_Assemble, text.data() + old.bytecode_offset, old.bytecode_length);
    if (old_exe == nullptr) return;
    std::vector<BytecodeStatement> statements =
        Rebless_Statements(text.c_str(), old.bytecode_offset, old_exe);
    std::string partial;
    if (!statements.empty() && Rebless_Text(text.data(), text.size(), old, listing, &partial)) {
        FUZZ_CHECK(partial == blessed);
        size_t cursor = keyword_end;
        for (const AlignRow &row : Align_Programs(old_exe, program)) {
            if (!row.same) continue;
            const BytecodeStatement &s = statements[row.old_index];
            std::string kept = text.substr(s.opcode, s.end - s.opcode);
            // A target written as an index is rewritten to a label.
            size_t operand = kept.find_first_of(" \t\n\v\f\r");
            if (operand != std::string::npos)
                operand = kept.find_first_not_of(" \t\n\v\f\r", operand);
            if (operand != std::string::npos && kept[operand] >= '0' && kept[operand] <= '9') {
                int opcode;
                Executable_Fetch(old_exe, row.old_index, &opcode, nullptr, nullptr);
                if (Executable_IsTargetOperand(opcode, 0)) continue;
            }
            size_t at = blessed.find(kept, cursor);
            FUZZ_CHECK(at != std::string::npos);
            cursor = at + kept.size();
        }
    }
    Executable_Free(old_exe);
}

// One input.
void fuzz_one(const uint8_t *data, size_t size)
{
    std::string text, source;
    bool own_source = FuzzSplitAtZero(data, size, &text, &source);
    TestCaseSections sections;
    if (!split(text, &sections)) return;
    Executable *program = own_source
                              ? FuzzStage(Pipeline_Compile, source.data(), source.size())
                              : FuzzStage(Pipeline_Compile, text.data() + sections.source_offset,
                                          sections.source_length);
    if (program == nullptr) return;
    std::string listing;
    ListingFailure failure;
    if (Listing_Render(program, nullptr, &listing, &failure))
        check_blessed(text, sections, program, listing);
    Executable_Free(program);
}

}  // namespace

VELK_FUZZ_TARGET(fuzz_one)
