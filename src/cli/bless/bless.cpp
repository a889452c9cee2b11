#include "cli/bless/bless.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cli/bless/newcase.h"
#include "cli/bless/rebless.h"
#include "cli/term/style.h"
#include "cli/model/chars.h"
#include "cli/view/diff.h"
#include "cli/view/listing.h"
#include "cli/write/atomicfile.h"

namespace velk::cli {

namespace {

size_t trailing_space(const char *text, size_t len)
{
    size_t n = 0;
    while (n < len && Char_IsSpace(text[len - 1 - n])) n++;
    return n;
}

// Whether the file may be replaced. A file that nobody may write is left
// alone even for a user whom access() lets write it (root), and so is a file
// in a folder that nobody may write: a read-only case or folder is a
// decision about those files, which the rename would undo.
bool writable(const char *path, std::string *why)
{
    struct stat st;
    if (access(path, W_OK) != 0 || stat(path, &st) != 0) {
        *why = errno == EACCES ? "no write permission" : strerror(errno);
        return false;
    }
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        *why = "no write permission";
        return false;
    }
    char resolved[PATH_MAX];
    if (realpath(path, resolved) == nullptr) {
        *why = strerror(errno);
        return false;
    }
    char *slash = strrchr(resolved, '/');
    if (slash != nullptr) *(slash == resolved ? slash + 1 : slash) = '\0';
    if (stat(resolved, &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        *why = "no write permission on its folder";
        return false;
    }
    return true;
}

// The comparison's line of a failed run, escaped as the views escape it:
// strings that differ only in a line break or a control byte look alike raw.
std::string headline_of(const CaseRun &run)
{
    Program compiled = Program_Decode(run.compiled);
    Program assembled = Program_Decode(run.assembled);
    DiffInput input = {&compiled, &assembled, run.log, {}, {}, nullptr};
    return "the new #bytecode section would still differ: " + Diff_Headline(input);
}

// Whether text, run as a case of its own, has the same #source section as the
// case and passes.
bool passes(const std::string &text, const CaseRun &run, std::string *why)
{
    Error error;
    Error_Init(&error);
    Source *file = Source_FromString(Source_GetName(run.file), text.data(),
                                     static_cast<int>(text.size()), &error);
    if (file == nullptr) *why = std::string(error.message) + ".";
    Error_Free(&error);
    if (file == nullptr) return false;
    CaseRun again;
    CaseRun_ExecuteSource(file, &again);
    Source_Free(file);

    const TestCaseSections &old = run.sections, &now = again.sections;
    const char *body = Source_GetBody(run.file);
    bool same = false;
    if (again.stage == CaseStage_SPLIT && again.result == TEST_ABORTED)
        *why = "the rewritten file would not split: " + again.failure.message;
    else if (now.source_length != old.source_length ||
             memcmp(text.data() + now.source_offset, body + old.source_offset, old.source_length) !=
                 0)
        *why = "the rewritten file would have another #source section";
    else if (again.result == TEST_ABORTED && again.stage == CaseStage_ASSEMBLE)
        *why = "the new #bytecode section would not assemble: " + again.failure.message;
    else if (again.result == TEST_ABORTED)
        *why = "the rewritten file would not run: " + again.failure.heading +
               " :: " + again.failure.message;
    else if (again.result == TEST_FAILED)
        *why = headline_of(again);
    else
        same = true;
    CaseRun_Release(&again);
    return same;
}

// The whole section replaced by the listing, for a section with no
// statement to keep.
std::string whole_section(const char *text, size_t len, const TestCaseSections &sections,
                          const std::string &listing)
{
    size_t start = sections.bytecode_offset;
    size_t end = start + sections.bytecode_length;
    // The section starts at its first non-blank byte; the keyword ends where
    // the blanks before it begin, since it ends in a letter.
    size_t keyword_end = start;
    while (keyword_end > 0 && Char_IsSpace(text[keyword_end - 1])) keyword_end--;
    // What follows the section's last text stays; an empty section has no
    // text, so all the white space after its directive stays.
    size_t kept = sections.bytecode_length > 0
                      ? trailing_space(text + start, sections.bytecode_length)
                      : start - keyword_end;
    size_t listing_end = listing.size() - trailing_space(listing.data(), listing.size());
    CaseModel model;
    CaseModel_Build(std::string_view(text, len), sections, nullptr, nullptr, &model);
    std::string_view newline = CaseModel_LineBreak(model);

    std::string out(text, keyword_end);
    out += newline;
    // Only the line feeds between statements are the listing's line breaks;
    // one inside a string is a byte of the string.
    bool in_string = false;
    for (size_t i = 0; i < listing_end; i++) {
        if (listing[i] == '"') in_string = !in_string;
        if (listing[i] == '\n' && !in_string)
            out += newline;
        else
            out += listing[i];
    }
    if (kept > 0)
        out.append(text + end - kept, kept);
    else
        out += newline;
    out.append(text + end, len - end);
    return out;
}

// Whether a case can hold the listing: a directive in it (inside a string,
// where the splitter still sees one) would end the #bytecode section.
bool listing_fits(const std::string &listing, std::string *why)
{
    size_t at = NewCase_FindDirective(listing);
    if (at == std::string::npos) return true;
    bool source = startsWithSourceDirective(listing.data() + at, listing.size() - at);
    *why = std::string("the listing holds the directive \"") + (source ? "#source" : "#bytecode") +
           "\" in a string, which would end its #bytecode section: a case cannot hold it";
    return false;
}

// Lets go of the program of the run's #bytecode section, keeping the rest.
void release_assembled(CaseRun *run)
{
    if (run->assembled != nullptr) Executable_Free(run->assembled);
    run->assembled = nullptr;
}

}  // namespace

bool Bless_Splice(const char *text, size_t len, const TestCaseSections &sections,
                  const std::string &listing, std::string *out, std::string *why)
{
    if (!listing_fits(listing, why)) return false;
    if (!Rebless_Text(text, len, sections, listing, out))
        *out = whole_section(text, len, sections, listing);
    return true;
}

bool Bless_Preview(const char *path, CaseRun *run, CaseModel *model, std::string *text,
                   std::string *why)
{
    // The rewrite reads the #bytecode statements, never the #source
    // tokens: on a large case they are a fifth of what the model holds.
    model->source = SourceView{};
    std::string listing;
    ListingFailure failure;
    if (!Listing_Render(model->compiled, nullptr, &listing, &failure)) {
        SpanText source = {&model->lines, model->sections.source_offset, model->text.size()};
        *why = Listing_DescribeFailure(model->compiled, failure, path, source, false);
        while (!why->empty() && why->back() == '\n') why->pop_back();
        return false;
    }
    if (!listing_fits(listing, why)) return false;
    // Only a section that cannot be rewritten in place takes the listing
    // whole; it is rendered again then rather than held through the rewrite.
    // (Swapped out: assigning an empty string keeps the capacity.)
    std::string().swap(listing);
    bool in_place = Rebless_Edit(*model, model->compiled, text);
    // The check reads the file, its sections and the listing's program
    // alone: the statements, the lines and the section's program go first.
    std::string_view file = model->text;
    TestCaseSections sections = model->sections;
    CaseModel_Release(model);
    release_assembled(run);
    if (!in_place || !Rebless_Check(*text, file, sections, run->compiled)) {
        std::string().swap(*text);
        Listing_Render(Program_Decode(run->compiled), nullptr, &listing, &failure);
        *text = whole_section(file.data(), file.size(), sections, listing);
        std::string().swap(listing);
    }
    CaseRun_ReleasePrograms(run);
    return passes(*text, *run, why);
}

namespace {

// Bless_Write once the file is known to be writable.
bool write_case(const char *path, const std::string &text, const FileIdentity &read_as,
                std::string *why)
{
    Error error;
    Error_Init(&error);
    bool replaced = File_WriteAtomically(path, text, &read_as, &error);
    if (!replaced) *why = "not rewritten: " + Printable(error.message);
    Error_Free(&error);
    // The new file has one name; the others keep the old text.
    if (replaced && read_as.links > 1)
        *why = "warning: the file had " + std::to_string(read_as.links) +
               " hard links; only this name has the new text";
    return replaced;
}

}  // namespace

bool Bless_Write(const char *path, const std::string &text, const FileIdentity &read_as,
                 std::string *why)
{
    if (!writable(path, why)) {
        *why = "not rewritten: " + *why;
        return false;
    }
    return write_case(path, text, read_as, why);
}

bool Bless_Case(const char *path, CaseRun *run, CaseModel *model, const FileIdentity &read_as,
                std::string *why)
{
    if (!writable(path, why)) {
        *why = "not rewritten: " + *why;
        return false;
    }
    std::string text;
    if (!Bless_Preview(path, run, model, &text, why)) {
        *why = "not rewritten: " + *why;
        return false;
    }
    return write_case(path, text, read_as, why);
}

}  // namespace velk::cli
