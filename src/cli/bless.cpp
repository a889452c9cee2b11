/*
 * Replaces the #bytecode section of a case file with the listing of the program compiled from its
 * #source section. Bless_Case renders the listing, has Bless_Splice build the new text in memory,
 * and lets passes split, assemble and compare that text before File_WriteAtomically touches the
 * disk. A step that fails ends the run with its reason in *why, so the order keeps a text that
 * fails the check from reaching the file.
 */
#include "cli/bless.h"

#include <cstring>

#include "cli/atomicfile.h"
#include "cli/listing.h"

namespace {

// The splitter's white space.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Returns len when the text is all white space, and 0 when it is empty.
size_t trailing_space(const char *text, size_t len)
{
    size_t n = 0;
    while (n < len && is_space(text[len - 1 - n])) n++;
    return n;
}

// Whether text, split again, has the same #source section as the case and a
// #bytecode section that assembles to the compiled program.
bool passes(const std::string &text, const CaseRun &run, std::string *why)
{
    Error error;
    Error_Init(&error);
    TestCaseSections sections;
    bool split = splitTestCaseText(text.data(), text.size(), &sections, &error);
    // The message is copied into *why before Error_Free ends the error's use.
    if (!split) *why = std::string("the rewritten file would not split: ") + error.message;
    Error_Free(&error);
    if (!split) return false;

    const TestCaseSections &old = run.sections;
    const char *body = Source_GetBody(run.file);
    // The lengths are compared first, so memcmp reads no more than the new section holds.
    if (sections.source_length != old.source_length ||
        memcmp(text.data() + sections.source_offset, body + old.source_offset, old.source_length) !=
            0) {
        *why = "the rewritten file would have another #source section";
        return false;
    }

    Error_Init(&error);
    Source *bytecode = Source_FromString("<output>", text.data() + sections.bytecode_offset,
                                         static_cast<int>(sections.bytecode_length), &error);
    if (bytecode == nullptr) *why = std::string(error.message) + ".";
    Error_Free(&error);
    if (bytecode == nullptr) return false;

    StageFailure failure;
    Executable *assembled = Pipeline_Assemble(bytecode, &failure);
    // The source is needed only for assembling, so it is freed here for both outcomes.
    Source_Free(bytecode);
    if (assembled == nullptr) {
        *why = "the new #bytecode section would not assemble: " + failure.message;
        return false;
    }
    std::string log;
    bool same = Pipeline_Compare(run.compiled, assembled, &log);
    // Only the program assembled here is freed; run.compiled still belongs to the run.
    Executable_Free(assembled);
    if (!same) *why = "the new #bytecode section would still differ: " + log;
    return same;
}

}  // namespace

std::string Bless_Splice(const char *text, size_t len, const TestCaseSections &sections,
                         const std::string &listing)
{
    size_t start = sections.bytecode_offset;
    size_t end = start + sections.bytecode_length;
    // The section's own trailing white space replaces the listing's: a section "old", space, two
    // line feeds has kept 3, and the listing "new" with a line feed is cut to "new" before those 3
    // bytes follow it. A blank section is kept whole, after the listing.
    size_t kept = trailing_space(text + start, sections.bytecode_length);
    size_t listing_end = listing.size() - trailing_space(listing.data(), listing.size());

    std::string out(text, start);
    // "#bytecode" directly followed by the listing's first letter would no
    // longer be a directive.
    if (start > 0 && !is_space(text[start - 1])) out += '\n';
    out.append(listing, 0, listing_end);
    if (kept > 0)
        out.append(text + end - kept, kept);
    else
        out += '\n';
    out.append(text + end, len - end);
    return out;
}

// The new text is built from run.file, while path is only named in messages and written to, so
// both must mean the same file.
bool Bless_Case(const char *path, const CaseRun &run, std::string *why)
{
    const char *body = Source_GetBody(run.file);
    size_t size = static_cast<size_t>(Source_GetSize(run.file));
    SpanText source = {body, size, run.sections.source_offset};
    std::string listing;
    ListingFailure failure;
    if (!Listing_Render(run.compiled, nullptr, &listing, &failure)) {
        *why =
            "not rewritten: " + Listing_DescribeFailure(run.compiled, failure, path, source, false);
        while (!why->empty() && why->back() == '\n') why->pop_back();
        return false;
    }
    std::string text = Bless_Splice(body, size, run.sections, listing);
    // passes leaves a bare reason in *why; the prefix is added here.
    if (!passes(text, run, why)) {
        *why = "not rewritten: " + *why;
        return false;
    }
    Error error;
    Error_Init(&error);
    bool replaced = File_WriteAtomically(path, text, &error);
    if (!replaced) *why = std::string("not rewritten: ") + error.message;
    Error_Free(&error);
    return replaced;
}
