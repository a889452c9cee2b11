#pragma once
#include <cstring>
// The expression parser, and the record and nesting helpers that the
// statement parser shares with it. Internal to the compiler front end.
//
// Every parse and make function works at the context's cursor and returns
// the record it made (as its Node header), or null after reporting one error
// into ctx->error. On success it also leaves the height of the returned
// subtree in ctx->height, which is how an enclosing record learns the height
// of its own subtree without a second walk over the tree.
#include "velk/compiler/ast.h"
#include "velk/compiler/parse.h"
#include "velk/compiler/tokenizer.h"
#include "velk/utils/shortcopy.h"

// The compiler's internals, kept out of the names a program linking the
// library may use itself.
namespace velk_internal {
using namespace velk;

// ---------------------------------------------------------------------------
// Expressions
// ---------------------------------------------------------------------------

// One whole expression; a top-level "," makes a tuple only if allow_tuples.
Node *parse_expression(ParseContext *ctx, bool allow_tuples);
// Extends the already parsed `left` with binary operators of precedence at
// least min_prec. Expects ctx->height to hold the height of `left`.
Node *parse_expression_2(ParseContext *ctx, Node *left, int min_prec, bool allow_tuples);
// Prefix operators and the postfix expression they apply to.
Node *parse_prefix_expression(ParseContext *ctx);
// A primary expression followed by calls, dot selections and index selections.
Node *parse_postfix_expression(ParseContext *ctx);
// A literal, name, keyword literal, parenthesised expression, list or map.
// The name's spelling is kept on purpose: callers of the library rely on it.
Node *parse_primary_expresion(ParseContext *ctx);
// The TSTRING token at the cursor, escape sequences decoded.
Node *parse_string_primary_expression(ParseContext *ctx);
// The bracketed item list at the cursor ("[" current): list literals and index selections.
Node *parse_list_primary_expression(ParseContext *ctx);
// The map literal at the cursor ("{" current).
Node *parse_map_primary_expression(ParseContext *ctx);

// A StringExprNode holding an arena copy of `length` bytes of `text`, with
// the current token's span; the cursor does not move.
Node *makeStringExprNode(ParseContext *ctx, const char *text, int length);
// An IdentExprNode for the current TIDENT token; the cursor does not move.
Node *makeIdentExprNode(ParseContext *ctx);
// An IndexSelectionExprNode with span -1, -1; the caller sets the span and
// finishes the record once it is linked to its container.
Node *makeIndexSelectionExprNode(ParseContext *ctx, Node *container, Node *index);
// A NUL-terminated arena copy of the current token's text, or null when the
// arena fails (nothing is reported; the caller reports "No memory").
char *copy_token_text(ParseContext *ctx);

// The binary-operator table, looked up by token kind.
bool isbinop(int tok);
bool isrightassoc(int tok);
// Precedence of a binary operator token (isbinop(tok) must hold).
int precedenceof(int tok);

// ---------------------------------------------------------------------------
// Records and nesting, shared with the statement parser
// ---------------------------------------------------------------------------

// Reports "No memory" at the current token; out of line, for the rare path.
void report_no_memory(ParseContext *ctx);

// Zero-filled arena storage for one record; null after reporting "No memory".
// Inline, so that with the size of a record known the arena's fast path and
// the zero fill become a few stores instead of two calls.
inline void *alloc_record(ParseContext *ctx, int size)
{
    void *mem = BPAlloc_Malloc(ctx->alloc, size);
    if (mem == nullptr) {
        report_no_memory(ctx);
        return nullptr;
    }
    memset(mem, 0, static_cast<size_t>(size));
    return mem;
}

template <typename T>
T *new_record(ParseContext *ctx)
{
    return static_cast<T *>(alloc_record(ctx, static_cast<int>(sizeof(T))));
}

// End offset of a record's span.
inline int span_end(const Node *node)
{
    return node->offset + node->length;
}

inline int max_height(int a, int b)
{
    return a > b ? a : b;
}

// Reports "Source nesting is too deep" at the construct that lies past the
// limit, whose first token the cursor has just stepped past: the keyword,
// operator or bracket that opens a level, or a leaf record just made (a
// number, a name after a dot, an empty `[]` or `{}`, a `break;`). Out of
// line, for the rare path.
void report_too_deep(ParseContext *ctx);
// The same at the current token, a leaf not yet stepped past.
void report_too_deep_here(ParseContext *ctx);
// The same at the token at or before the cursor that starts at offset first.
void report_too_deep_from(ParseContext *ctx, int first);

// Opens one more level of nesting around the construct about to be parsed;
// false after reporting when the source nests deeper than MAX_TREE_DEPTH.
// The enclosing construct, whose first token is the one just stepped past,
// is then the one too deep: the report names it.
// Inline, as the level steps below, for the parse functions of both parsers.
inline bool enter_level(ParseContext *ctx)
{
    // Every recursion of the parse functions passes here, so this is also
    // where a stack too small for the nesting is noticed.
    if (ctx->depth >= MAX_TREE_DEPTH || StackBudget_Exhausted(&ctx->stack)) {
        report_too_deep(ctx);
        return false;
    }
    ctx->depth++;
    return true;
}

// enter_level for a construct whose first token starts at offset first.
inline bool enter_level_of(ParseContext *ctx, int first)
{
    if (ctx->depth >= MAX_TREE_DEPTH || StackBudget_Exhausted(&ctx->stack)) {
        report_too_deep_from(ctx, first);
        return false;
    }
    ctx->depth++;
    return true;
}
// Reports at the span of the current token (the end of the text, with
// length 0, for the end token). A macro so that the report names the parse
// function that found the fault.
#define REPORT_HERE(ctx, internal, ...)                                  \
    Error_ReportAt((ctx)->error, (internal), current_token(ctx)->offset, \
                   current_token(ctx)->length, __VA_ARGS__)
// Reports fmt, a literal with one "%.*s", quoting the current token (the end
// token quotes as nothing), at its span.
#define REPORT_QUOTING_TOKEN(ctx, fmt)                       \
    REPORT_HERE(ctx, false, fmt, current_token(ctx)->length, \
                (ctx)->src + current_token(ctx)->offset)

// Whether the current token is of kind `kind` or `other` (-1: no other).
// If not, reports at its span: `ended` when the tokens have ended there,
// otherwise `unexpected`, whose "%.*s", if it has one, quotes the token.
// The test stays inline; only the report is a call.
#define EXPECT_TOKEN(ctx, kind, other, ended, unexpected) \
    (current(ctx) == (kind) || current(ctx) == (other) || \
     (report_unexpected_token((ctx), (ended), (unexpected), __FILE__, __func__, __LINE__), false))
[[gnu::cold]] void report_unexpected_token(ParseContext *ctx, const char *ended,
                                           const char *unexpected, const char *file,
                                           const char *func, int line);

// Closes the level opened by the matching enter_level.
inline void leave_level(ParseContext *ctx)
{
    VELK_ASSERT(ctx->depth > 0);
    ctx->depth--;
}

// Accepts a record just made whose subtree is `height` records high, at the
// current nesting level: leaves the height in ctx->height and returns the
// record, or returns null after reporting when the tree would grow deeper
// than MAX_TREE_DEPTH.
inline Node *finish_record(ParseContext *ctx, Node *record, int height)
{
    ctx->height = height;
    if (ctx->depth + height > MAX_TREE_DEPTH) {
        report_too_deep(ctx);
        return nullptr;
    }
    return record;
}

// finish_record for a leaf made at the current token, before the cursor
// steps past it.
inline Node *finish_leaf(ParseContext *ctx, Node *record)
{
    ctx->height = 1;
    if (ctx->depth + 1 > MAX_TREE_DEPTH) {
        report_too_deep_here(ctx);
        return nullptr;
    }
    return record;
}

// ---------------------------------------------------------------------------
// Expression records, shared by the two halves of the expression parser
// (expr_parser.cpp: operators; expr_primary.cpp: primaries). Inline, as
// they were when both halves were one file.
// ---------------------------------------------------------------------------

// An expression record of type T, spanning [offset, offset + length).
template <typename T>
inline T *new_expr(ParseContext *ctx, ExprKind kind, int offset, int length)
{
    T *expr = new_record<T>(ctx);
    if (expr == nullptr) return nullptr;
    ExprNode *header = reinterpret_cast<ExprNode *>(expr);
    header->base.kind = NODE_EXPR;
    header->base.offset = offset;
    header->base.length = length;
    header->kind = kind;
    return expr;
}

// A childless record (keyword literal) with the current token's span.
inline Node *make_leaf(ParseContext *ctx, ExprKind kind)
{
    Token *tok = current_token(ctx);
    ExprNode *expr = new_expr<ExprNode>(ctx, kind, tok->offset, tok->length);
    if (expr == nullptr) return nullptr;
    return finish_leaf(ctx, &expr->base);
}

// A NUL-terminated arena copy of the length bytes at text; null when the
// arena fails (nothing is reported).
inline char *copy_text(ParseContext *ctx, const char *text, int length)
{
    char *copy = static_cast<char *>(BPAlloc_Malloc(ctx->alloc, length + 1));
    if (copy == nullptr) return nullptr;
    copy_short_bytes(copy, text, static_cast<size_t>(length));
    copy[length] = '\0';
    return copy;
}

// makeStringExprNode for the current token tok, inline for the parse
// functions that already hold it.
inline Node *make_string(ParseContext *ctx, Token *tok, const char *text, int length)
{
    char *copy = copy_text(ctx, text, length);
    if (copy == nullptr) {
        REPORT_HERE(ctx, true, "No memory");
        return nullptr;
    }
    StringExprNode *str = new_expr<StringExprNode>(ctx, EXPR_STRING, tok->offset, tok->length);
    if (str == nullptr) return nullptr;
    str->val = copy;
    str->len = length;
    return finish_leaf(ctx, &str->base.base);
}

// makeIdentExprNode for the current token tok.
inline Node *make_ident(ParseContext *ctx, Token *tok)
{
    int length = tok->length;
    int offset = tok->offset;
    char *name = copy_text(ctx, ctx->src + offset, length);
    if (name == nullptr) {
        REPORT_HERE(ctx, true, "No memory");
        return nullptr;
    }
    IdentExprNode *ident = new_expr<IdentExprNode>(ctx, EXPR_IDENT, offset, length);
    if (ident == nullptr) return nullptr;
    ident->val = name;
    ident->len = length;
    return finish_leaf(ctx, &ident->base.base);
}

}  // namespace velk_internal
