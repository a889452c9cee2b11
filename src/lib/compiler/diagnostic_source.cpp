// The reading of a Velk text that located diagnostics need: where its code
// ends, and the first lines a comment hides (Diagnostic_CommentHides, the
// rule velk applies to every comment too).
#include "velk/compiler/diagnostic_source.h"

#include "velk/compiler/diagnostic.h"
#include "velk/compiler/tokenizer.h"
#include "velk/utils/assert.h"
#include "velk/utils/bpalloc.h"
#include "velk/utils/error.h"
#include "velk/utils/source.h"

namespace velk_internal {
using namespace velk;

namespace {

// Reads the comments in the gap [from, to) between two tokens into
// reading, up to the first that hides a line.
void read_gap(std::string_view text, size_t from, size_t to, SourceReading *reading)
{
    for (size_t i = from; i < to && !reading->hides; i++) {
        if (text[i] != '#') continue;
        size_t end = i;
        while (end < to && text[end] != '\n') end++;
        reading->hides =
            Diagnostic_CommentHides(text, i, end, &reading->hidden_start, &reading->hidden_end);
        i = end;
    }
}

}  // namespace

void SourceReading_Of(std::string_view text, SourceReading *reading)
{
    *reading = SourceReading{false, 0, false, 0, 0};
    if (text.size() > static_cast<size_t>(INT32_MAX)) return;
    // Only an open string stops the tokenizer: the tokens before it are read
    // again, and the string is the rest of the text.
    size_t cut = text.size();
    bool open_string = false;
    for (int round = 0; round < 2; round++) {
        Error error;
        Error_Init(&error);
        Source *source = Source_FromString("source", text.data(), static_cast<int>(cut), &error);
        BPAlloc *alloc = source != nullptr ? BPAlloc_Init(-1) : nullptr;
        Token *first = alloc != nullptr ? tokenize(source, alloc, &error) : nullptr;
        bool refused =
            first == nullptr && alloc != nullptr && !error.internal && error.pos_offset >= 0;
        size_t from = 0;
        if (first != nullptr) {
            for (Token *t = first; t->kind != TDONE; t = t->next) {
                size_t start = static_cast<size_t>(t->offset);
                read_gap(text, from, start, reading);
                from = start + static_cast<size_t>(t->length);
            }
            // The open string, when there is one, runs from the cut to the end.
            read_gap(text, from, cut, reading);
            reading->known = true;
            reading->code_end = open_string ? text.size() : from;
        }
        if (refused) cut = static_cast<size_t>(error.pos_offset);
        if (alloc != nullptr) BPAlloc_Free(alloc);
        if (source != nullptr) Source_Free(source);
        Error_Free(&error);
        if (first != nullptr || !refused || round == 1) break;
        open_string = true;
        *reading = SourceReading{false, 0, false, 0, 0};
    }
    if (!reading->known) *reading = SourceReading{false, 0, false, 0, 0};
}

}  // namespace velk_internal

namespace velk {

bool Diagnostic_CommentHides(std::string_view text, size_t start, size_t end, size_t *hidden_start,
                             size_t *hidden_end)
{
    VELK_ASSERT(start <= end && end <= text.size());
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\n' || c == '\r';
    };
    size_t r = start;
    while (r < end && text[r] != '\r') r++;
    size_t first = r;
    while (first < end && is_space(text[first])) first++;
    if (first >= end) return false;
    size_t last = end;
    while (is_space(text[last - 1])) last--;
    *hidden_start = r + 1;
    *hidden_end = last;
    return true;
}

}  // namespace velk
