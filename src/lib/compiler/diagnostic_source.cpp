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

// Visits the comments in the gap [from, to) between two tokens.
bool visit_gap(std::string_view text, size_t from, size_t to,
               bool (*visit)(void *context, const TextPiece &piece), void *context)
{
    // Strings are tokens, so a `#` inside one never lies in a gap; whatever `#` is found here
    // starts a comment.
    for (size_t i = from; i < to; i++) {
        if (text[i] != '#') continue;
        size_t end = i;
        while (end < to && text[end] != '\n') end++;
        if (!visit(context, {i, end, COMMENT_PIECE})) return false;
        // The piece stops before the line feed, and the loop's own increment then steps over it.
        i = end;
    }
    return true;
}

// Visits the pieces of the tokens from first on, then the comments up to
// cut; the open string, when there is one, runs from the cut to the end.
bool visit_tokens(std::string_view text, const Token *first, size_t cut, bool open_string,
                  bool (*visit)(void *context, const TextPiece &piece), void *context)
{
    size_t from = 0;
    for (const Token *t = first; t->kind != TDONE; t = t->next) {
        // Token offsets count from the start of text even in the second round, because the
        // shortened source is a prefix of it.
        size_t start = static_cast<size_t>(t->offset);
        if (!visit_gap(text, from, start, visit, context)) return false;
        from = start + static_cast<size_t>(t->length);
        if (!visit(context, {start, from, t->kind})) return false;
    }
    if (!visit_gap(text, from, cut, visit, context)) return false;
    return !open_string || visit(context, {cut, text.size(), TSTRING});
}

}  // namespace

// Tokenizes the text whole first; when the tokenizer refuses it at a known offset, tokenizes only
// the part before that offset and passes the rest on as one open string. With `a = "b` refused at
// 4, the second round reads `a = ` and the last piece is [4, 6). Pieces are visited only once a
// round has tokenized, so none is seen twice. False when neither round succeeds or when visit
// stops early.
bool TextPieces_Read(std::string_view text, bool (*visit)(void *context, const TextPiece &piece),
                     void *context, bool *open_string)
{
    *open_string = false;
    if (text.size() > static_cast<size_t>(INT32_MAX)) return false;
    size_t cut = text.size();
    for (int round = 0; round < 2; round++) {
        Error error;
        Error_Init(&error);
        Source *source = Source_FromString("source", text.data(), static_cast<int>(cut), &error);
        BPAlloc *alloc = source != nullptr ? BPAlloc_Init(-1) : nullptr;
        Token *first = alloc != nullptr ? tokenize(source, alloc, &error) : nullptr;
        bool refused =
            first == nullptr && alloc != nullptr && !error.internal && error.pos_offset >= 0;
        // The tokens are walked before the allocator and the source they were read with are
        // released below.
        bool read =
            first != nullptr && visit_tokens(text, first, cut, *open_string, visit, context);
        // Taken before Error_Free, and only after visit_tokens has used the old cut.
        if (refused) cut = static_cast<size_t>(error.pos_offset);
        if (alloc != nullptr) BPAlloc_Free(alloc);
        if (source != nullptr) Source_Free(source);
        Error_Free(&error);
        if (first != nullptr) return read;
        if (!refused || round == 1) return false;
        *open_string = true;
    }
    return false;
}

void SourceReading_Of(std::string_view text, SourceReading *reading)
{
    struct Reading {
        std::string_view text;
        SourceReading *reading;
    } into = {text, reading};
    *reading = SourceReading{false, 0, false, 0, 0};
    bool open_string = false;
    auto visit = [](void *context, const TextPiece &piece) {
        Reading *into = static_cast<Reading *>(context);
        SourceReading *r = into->reading;
        // Pieces arrive in text order, so the last token or open string sets code_end, and a
        // comment after it leaves it alone. Only the first comment that hides something is kept.
        if (piece.kind != COMMENT_PIECE) {
            r->code_end = piece.end;
        } else if (!r->hides) {
            r->hides = Diagnostic_CommentHides(into->text, piece.start, piece.end, &r->hidden_start,
                                               &r->hidden_end);
        }
        return true;
    };
    bool known = TextPieces_Read(text, visit, &into, &open_string);
    if (!known) {
        *reading = SourceReading{false, 0, false, 0, 0};
        return;
    }
    reading->known = true;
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
    // For `# a\rb = 1 ` r is 3 and the hidden part is [4, 9). Without a "\r", r reaches end and
    // the answer is false.
    size_t r = start;
    while (r < end && text[r] != '\r') r++;
    size_t first = r;
    while (first < end && is_space(text[first])) first++;
    if (first >= end) return false;
    // Needs no lower bound: the byte at first is not white space and stops the loop after the
    // "\r".
    size_t last = end;
    while (is_space(text[last - 1])) last--;
    *hidden_start = r + 1;
    *hidden_end = last;
    return true;
}

}  // namespace velk
