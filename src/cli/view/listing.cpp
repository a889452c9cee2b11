#include "cli/view/listing.h"

#include <cstdio>
#include <cstdlib>

#include "cli/model/textpos.h"
#include "velk/common/disasm.h"
#include "velk/utils/heap.h"

using namespace velk;

namespace velk::cli {

namespace {

// Where instruction index came from, within where's text.
size_t span_offset(Executable *exe, int index, const SpanText &where)
{
    int offset = Executable_GetInstrOffset(exe, index);
    return where.base + static_cast<size_t>(offset < 0 ? 0 : offset);
}

void write_position(Executable *exe, int index, const SpanText &where, FILE *out)
{
    TextPos pos = TextPos_Of(where.text, where.len, span_offset(exe, index, where));
    char text[32];
    snprintf(text, sizeof text, "%d:%d", pos.line, pos.column);
    fprintf(out, "%-8s", text);
}

// Writes every line of the listing to out; false with *failure filled.
bool write_listing(Executable *exe, const int *labels, const SpanText *positions, FILE *out,
                   ListingFailure *failure)
{
    for (int i = 0; i < exe->bodyl; i++) {
        if (labels[i] >= 0) fprintf(out, "L%d:\n", labels[i]);
        if (positions != nullptr)
            write_position(exe, i, *positions, out);
        else
            fputs("    ", out);
        Error error;
        Error_Init(&error);
        bool written = Disasm_Instruction(exe, i, labels, out, &error);
        if (!written) {
            failure->index = i;
            failure->message = error.message;
        }
        Error_Free(&error);
        if (!written) return false;
        fputs(";\n", out);
    }
    return true;
}

}  // namespace

bool Listing_Render(Executable *exe, const SpanText *positions, std::string *out,
                    ListingFailure *failure)
{
    Error error;
    Error_Init(&error);
    int *labels = Disasm_Labels(exe, &error);
    if (labels == nullptr) {
        failure->index = -1;
        failure->message = error.message;
        Error_Free(&error);
        return false;
    }
    Error_Free(&error);

    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    bool ok = stream != nullptr;
    if (!ok) {
        failure->index = -1;
        failure->message = "No memory";
    } else {
        ok = write_listing(exe, labels, positions, stream, failure);
        fclose(stream);
        if (ok) out->assign(text, size);
        free(text);
    }
    Heap_Free(labels);
    return ok;
}

std::string Listing_DescribeFailure(Executable *exe, const ListingFailure &failure,
                                    const char *name, const SpanText &where, bool colour)
{
    std::string out = std::string(name) + ":";
    if (failure.index < 0) return out + " " + failure.message + "\n";
    size_t offset = span_offset(exe, failure.index, where);
    int length = Executable_GetInstrLength(exe, failure.index);
    TextPos pos = TextPos_Of(where.text, where.len, offset);
    out += std::to_string(pos.line) + ":" + std::to_string(pos.column) + ": ";
    out += failure.message + "\n";
    out += TextPos_Snippet(where.text, where.len, offset,
                           static_cast<size_t>(length < 0 ? 0 : length), "    ", "", colour);
    return out;
}

}  // namespace velk::cli
