/*
 * Reads one section of a text into a SourceView whose tokens and comments carry file offsets.
 * SourceView_Of tokenizes the section as it stands and, if it holds a lone "\r", tokenizes it once
 * more with those bytes changed to "\n". Both readings stay in the view, and the lookups at the
 * end binary search their ordered spans.
 */
#include "cli/model/source_text.h"

#include <algorithm>
#include <new>
#include <string>

#include "velk/compiler/diagnostic.h"
#include "velk/compiler/diagnostic_source.h"

namespace velk::cli {

namespace {

// Tokenizes body, the section that lies at base of the file, and adds its
// tokens and comments with file offsets. False without memory.
bool read_tokens(std::string_view body, size_t base, std::vector<SourceToken> *tokens,
                 std::vector<TextSpan> *comments, bool *open)
{
    struct Into {
        size_t base;
        std::vector<SourceToken> *tokens;
        std::vector<TextSpan> *comments;
    } into = {base, tokens, comments};
    // The lambda captures nothing, so everything it needs travels through context. Piece offsets
    // count from the start of body: with base 8, a piece at 3 to 6 is kept as 11 to 14.
    auto visit = [](void *context, const velk_internal::TextPiece &piece) {
        Into *into = static_cast<Into *>(context);
        size_t start = into->base + piece.start;
        size_t end = into->base + piece.end;
        try {
            if (piece.kind == velk_internal::COMMENT_PIECE)
                into->comments->push_back({start, end});
            else
                into->tokens->push_back({start, end, piece.kind});
        } catch (const std::bad_alloc &) {
            // The exception stops here as a false return instead of unwinding through the
            // tokenizer that called visit.
            return false;
        }
        return true;
    };
    return velk_internal::TextPieces_Read(body, visit, &into, open);
}

// The parts of the compiler's comments that hide lines, by the library's
// rule.
std::vector<TextSpan> hidden_lines(std::string_view text, const std::vector<TextSpan> &comments)
{
    std::vector<TextSpan> hidden;
    for (const TextSpan &c : comments) {
        TextSpan part;
        if (Diagnostic_CommentHides(text, c.start, c.end, &part.start, &part.end))
            hidden.push_back(part);
    }
    return hidden;
}

}  // namespace

SourceView SourceView_Of(std::string_view text, size_t offset, size_t length)
{
    SourceView view;
    view.code_end = offset;
    // A copy, because lone "\r" bytes are overwritten below. Each is replaced by one byte, so
    // offsets mean the same place in both readings.
    std::string body(text.substr(offset, length));
    view.known = read_tokens(body, offset, &view.tokens, &view.comments, &view.open_string);
    // A reading that failed midway may have left some pieces behind; an unknown view keeps none of
    // them.
    if (!view.known) {
        view.tokens.clear();
        view.comments.clear();
        return view;
    }
    if (!view.tokens.empty()) view.code_end = view.tokens.back().end;
    // A lone "\r" is a line break to velk, never to the tokenizer.
    bool lone_cr = false;
    for (size_t i = 0; i < body.size(); i++) {
        // The "\r" of a "\r\n" stays: in "a\r\nb\rc" only the second "\r" changes. One that is the
        // section's last byte counts as lone.
        if (body[i] != '\r' || (i + 1 < body.size() && body[i + 1] == '\n')) continue;
        body[i] = '\n';
        lone_cr = true;
    }
    if (!lone_cr) {
        view.line_comments = view.comments;
        return view;
    }
    bool open = false;
    // If the second reading fails, the first stands in for it and the view stays known. Its open
    // flag is dropped: open_string describes the first reading.
    if (!read_tokens(body, offset, &view.line_tokens, &view.line_comments, &open)) {
        view.line_tokens.clear();
        view.line_comments = view.comments;
    }
    // This needs the original text, since body has no lone "\r" left by now.
    view.hidden = hidden_lines(text, view.comments);
    return view;
}

const std::vector<SourceToken> &SourceView_LineTokens(const SourceView &view)
{
    // The reference points into view, so it must not outlive it.
    return view.line_tokens.empty() ? view.tokens : view.line_tokens;
}

namespace {

// The span of spans (ordered, none overlapping) that holds offset, or null.
template <typename Span>
const Span *span_at(const std::vector<Span> &spans, size_t offset)
{
    // This finds the first span that starts after offset, so only the one before it can hold
    // offset. With spans 2 to 5 and 8 to 9, offset 4 gives the first, while 1 and 5 give null.
    auto after = std::upper_bound(spans.begin(), spans.end(), offset,
                                  [](size_t at, const Span &span) { return at < span.start; });
    if (after == spans.begin()) return nullptr;
    const Span &span = *(after - 1);
    return offset < span.end ? &span : nullptr;
}

}  // namespace

const SourceToken *SourceView_TokenAt(const std::vector<SourceToken> &tokens, size_t offset)
{
    return span_at(tokens, offset);
}

const TextSpan *SourceView_CommentAt(const std::vector<TextSpan> &comments, size_t offset)
{
    return span_at(comments, offset);
}

}  // namespace velk::cli
