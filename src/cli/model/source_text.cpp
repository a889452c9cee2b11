#include "cli/model/source_text.h"

#include <algorithm>
#include <string>

#include "velk/compiler/diagnostic.h"
#include "velk/compiler/tokenizer.h"
#include "test/case.h"

namespace velk::cli {

namespace {

// Tokenizes body, a copy of the section that lies at base of the file, and
// adds its tokens and comments with file offsets. An open string runs to
// the end of the text, as the tokenizer reports it. False without memory.
bool read_tokens(const std::string &body, size_t base, std::vector<SourceToken> *tokens,
                 std::vector<TextSpan> *comments, bool *open)
{
    size_t cut = body.size();
    bool open_string = false;
    for (int round = 0; round < 2; round++) {
        Error error;
        Error_Init(&error);
        Source *source =
            Source_FromString(SOURCE_SECTION_NAME, body.data(), static_cast<int>(cut), &error);
        BPAlloc *alloc = source != nullptr ? BPAlloc_Init(-1) : nullptr;
        velk_internal::Token *first =
            alloc != nullptr ? velk_internal::tokenize(source, alloc, &error) : nullptr;
        bool refused = first == nullptr && source != nullptr && alloc != nullptr &&
                       !error.internal && error.pos_offset >= 0;
        if (first != nullptr) {
            for (velk_internal::Token *t = first; t->kind != velk_internal::TDONE; t = t->next) {
                size_t start = base + static_cast<size_t>(t->offset);
                tokens->push_back({start, start + static_cast<size_t>(t->length), t->kind});
            }
        }
        if (refused) cut = static_cast<size_t>(error.pos_offset);
        if (alloc != nullptr) BPAlloc_Free(alloc);
        if (source != nullptr) Source_Free(source);
        Error_Free(&error);
        if (first != nullptr) break;
        // Only an open string stops the tokenizer: the tokens before it are
        // read again, and the string is the rest of the text.
        if (!refused || round == 1) return false;
        open_string = true;
    }
    if (open_string) tokens->push_back({base + cut, base + body.size(), velk_internal::TSTRING});
    *open = open_string;
    // What lies between two tokens is white space and comments.
    size_t from = base;
    auto gap = [&](size_t to) {
        for (size_t i = from; i < to; i++) {
            if (body[i - base] != '#') continue;
            size_t end = i;
            while (end < to && body[end - base] != '\n') end++;
            comments->push_back({i, end});
            i = end;
        }
    };
    for (const SourceToken &t : *tokens) {
        gap(t.start);
        from = t.end;
    }
    gap(base + body.size());
    return true;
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
    std::string body(text.substr(offset, length));
    view.known = read_tokens(body, offset, &view.tokens, &view.comments, &view.open_string);
    if (!view.known) {
        view.tokens.clear();
        view.comments.clear();
        return view;
    }
    if (!view.tokens.empty()) view.code_end = view.tokens.back().end;
    // A lone "\r" is a line break to velk, never to the tokenizer.
    bool lone_cr = false;
    for (size_t i = 0; i < body.size(); i++) {
        if (body[i] != '\r' || (i + 1 < body.size() && body[i + 1] == '\n')) continue;
        body[i] = '\n';
        lone_cr = true;
    }
    if (!lone_cr) {
        view.line_comments = view.comments;
        return view;
    }
    bool open = false;
    if (!read_tokens(body, offset, &view.line_tokens, &view.line_comments, &open)) {
        view.line_tokens.clear();
        view.line_comments = view.comments;
    }
    view.hidden = hidden_lines(text, view.comments);
    return view;
}

const std::vector<SourceToken> &SourceView_LineTokens(const SourceView &view)
{
    return view.line_tokens.empty() ? view.tokens : view.line_tokens;
}

namespace {

// The span of spans (ordered, none overlapping) that holds offset, or null.
template <typename Span>
const Span *span_at(const std::vector<Span> &spans, size_t offset)
{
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
