// The expression grammar's primaries: literals, names, keyword literals,
// parenthesised expressions, lists and maps. The operators above them are
// expr_parser.cpp's.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "velk/compiler/expr_parser.h"
#include "velk/compiler/parse.h"
#include "velk/utils/assert.h"
#include "velk/utils/numtext.h"

namespace velk_internal {
using namespace velk;

// A numeric literal is converted from a local 64-byte buffer that also holds
// the terminating NUL, so its text may be at most 63 characters.
constexpr int MAX_NUMBER_LENGTH = 63;
// A string literal is decoded into a local 4096-byte buffer that also holds
// the terminating NUL, so the arena receives only the final copy.
constexpr int STRING_BUFFER_SIZE = 4096;
constexpr int MAX_STRING_LENGTH = STRING_BUFFER_SIZE - 1;

// Characters that may follow a backslash in a string literal, and the byte
// each one stands for.
struct Escape {
    char written;
    char stored;
};

static constexpr Escape escapes[] = {
    {'"', '"'}, {'\'', '\''}, {'\\', '\\'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
};

// The current numeric token's value, exactly as strtoll and strtod give it;
// false when the text is longer than a literal may be or the value is out of
// range.
static bool int_value(ParseContext *ctx, long long *val)
{
    Token *tok = current_token(ctx);
    if (tok->length > MAX_NUMBER_LENGTH) return false;
    int64_t v = 0;
    bool ok = NumText_ToInt64(ctx->src + tok->offset, tok->length, &v) == NUMTEXT_OK;
    *val = v;
    return ok;
}

static bool float_value(ParseContext *ctx, double *val)
{
    Token *tok = current_token(ctx);
    if (tok->length > MAX_NUMBER_LENGTH) return false;
    return NumText_ToDouble(ctx->src + tok->offset, tok->length, val) == NUMTEXT_OK;
}

// integer -> digit+
static Node *parse_int_primary_expression(ParseContext *ctx)
{
    long long val = 0;
    if (!int_value(ctx, &val)) {
        REPORT_HERE(ctx, true, "Integer is too big");
        return nullptr;
    }
    Token *tok = current_token(ctx);
    IntExprNode *lit = new_expr<IntExprNode>(ctx, EXPR_INT, tok->offset, tok->length);
    if (lit == nullptr) return nullptr;
    lit->val = val;
    next(ctx);
    return finish_record(ctx, &lit->base.base, 1);
}

// floating -> digit+ "." digit+
static Node *parse_float_primary_expression(ParseContext *ctx)
{
    double val = 0;
    if (!float_value(ctx, &val)) {
        REPORT_HERE(ctx, true, "Floating is too big");
        return nullptr;
    }
    Token *tok = current_token(ctx);
    FloatExprNode *lit = new_expr<FloatExprNode>(ctx, EXPR_FLOAT, tok->offset, tok->length);
    if (lit == nullptr) return nullptr;
    lit->val = val;
    next(ctx);
    return finish_record(ctx, &lit->base.base, 1);
}

// paren_expr -> "(" expression ")"
// The parentheses make no record of their own, but they count as a level of
// nesting: each costs the parser one recursion. Out of line: its level step
// reads the frame address, which would make parse_primary_expresion keep a
// frame pointer and more registers for every primary.
[[gnu::noinline]] static Node *parse_paren_primary_expression(ParseContext *ctx)
{
    next(ctx);
    if (!enter_level(ctx)) return nullptr;
    Node *inner = parse_expression(ctx, true);
    if (inner == nullptr) return nullptr;
    leave_level(ctx);
    if (!EXPECT_TOKEN(ctx, ')', -1, "Source ended before \")\", after sub-expression",
                      "Missing \")\", after sub-expression"))
        return nullptr;
    next(ctx);
    return inner;
}

// primary_expr -> paren_expr | list | map | string | integer | floating
//               | identifier | "none" | "true" | "false"
// The name's spelling is kept on purpose: callers of the library rely on it.
Node *parse_primary_expresion(ParseContext *ctx)
{
    Token *tok = current_token(ctx);
    Node *expr = nullptr;
    // Names are most of the primaries: one comparison takes them to their
    // record before the jump table of the other kinds.
    if (tok->kind == TIDENT) {
        expr = make_ident(ctx, tok);
        if (expr != nullptr) next(ctx);
        return expr;
    }
    switch (tok->kind) {
        case '(':
            return parse_paren_primary_expression(ctx);
        case '[':
            return parse_list_primary_expression(ctx);
        case '{':
            return parse_map_primary_expression(ctx);
        case TSTRING:
            return parse_string_primary_expression(ctx);
        case TINT:
            return parse_int_primary_expression(ctx);
        case TFLOAT:
            return parse_float_primary_expression(ctx);
        case TKWNONE:
            expr = make_leaf(ctx, EXPR_NONE);
            break;
        case TKWTRUE:
            expr = make_leaf(ctx, EXPR_TRUE);
            break;
        case TKWFALSE:
            expr = make_leaf(ctx, EXPR_FALSE);
            break;
        default:
            REPORT_HERE(ctx, true,
                        "Unexpected token \"%.*s\" where a primary expression was expected",
                        tok->length, ctx->src + tok->offset);
            return nullptr;
    }
    if (expr != nullptr) next(ctx);
    return expr;
}

static char escaped_byte(char written, bool *found)
{
    for (const Escape &e : escapes) {
        if (e.written == written) {
            *found = true;
            return e.stored;
        }
    }
    *found = false;
    return 0;
}

// The report of a string whose value does not fit the decoding buffer.
[[gnu::cold]] static Node *report_string_too_big(ParseContext *ctx)
{
    REPORT_HERE(ctx, true, "String is too big to be rendered inside the fixed size buffer");
    return nullptr;
}

// The string literal tok, current, whose text holds a backslash: decoded
// into a local buffer. Kept out of line: its 4096-byte buffer must not join
// the frames of the recursive parse functions, whose depth is bounded by
// levels, not bytes.
[[gnu::noinline]] static Node *parse_escaped_string(ParseContext *ctx, Token *tok)
{
    const char *text = ctx->src + tok->offset;
    int close = tok->length - 1;
    char buf[STRING_BUFFER_SIZE];
    int used = 0;
    int i = 1;
    for (;;) {
        // The run of plain bytes up to the next backslash or the closing quote.
        const char *slash =
            static_cast<const char *>(memchr(text + i, '\\', static_cast<size_t>(close - i)));
        int run = slash != nullptr ? static_cast<int>(slash - text) : close;
        if (used + (run - i) > MAX_STRING_LENGTH) return report_string_too_big(ctx);
        memcpy(buf + used, text + i, static_cast<size_t>(run - i));
        used += run - i;
        i = run;
        if (i == close) break;
        if (used == MAX_STRING_LENGTH) return report_string_too_big(ctx);
        // The tokenizer took every backslash together with the byte after it.
        VELK_ASSERT(i + 1 < close);
        bool found = false;
        buf[used] = escaped_byte(text[i + 1], &found);
        if (!found) {
            REPORT_HERE(ctx, false, "Invalid escape sequence \\%c", text[i + 1]);
            return nullptr;
        }
        used++;
        i += 2;
    }
    buf[used] = '\0';
    Node *str = make_string(ctx, tok, buf, used);
    if (str == nullptr) return nullptr;
    next(ctx);
    return str;
}

// string -> quote (escape | byte)* quote
Node *parse_string_primary_expression(ParseContext *ctx)
{
    Token *tok = current_token(ctx);
    const char *text = ctx->src + tok->offset;
    int close = tok->length - 1;
    VELK_ASSERT(tok->length >= 2 && (text[0] == '"' || text[0] == '\'') && text[close] == text[0]);
    // Most literals hold no escape: their bytes between the quotes are the
    // value as it is, copied to the arena without the buffer.
    int bytes = close - 1;
    if (memchr(text + 1, '\\', static_cast<size_t>(bytes)) != nullptr)
        return parse_escaped_string(ctx, tok);
    if (bytes > MAX_STRING_LENGTH) return report_string_too_big(ctx);
    Node *str = make_string(ctx, tok, text + 1, bytes);
    if (str == nullptr) return nullptr;
    next(ctx);
    return str;
}

// list -> "[" (expression ("," expression)*)? "]"
Node *parse_list_primary_expression(ParseContext *ctx)
{
    int offset = current_token(ctx)->offset;
    next(ctx);
    Node *head = nullptr;
    Node *tail = nullptr;
    int itemc = 0;
    int height = 0;
    if (current(ctx) != ']') {
        if (!enter_level(ctx)) return nullptr;
        for (;;) {
            Node *item = parse_expression(ctx, false);
            if (item == nullptr) return nullptr;
            height = max_height(height, ctx->height);
            if (tail == nullptr)
                head = item;
            else
                tail->next = item;
            tail = item;
            itemc++;
            if (!EXPECT_TOKEN(ctx, ']', ',', "Source ended inside a list literal",
                              "Got unexpected token \"%.*s\" inside list literal, where ',' or "
                              "']' were expected"))
                return nullptr;
            if (current(ctx) == ']') break;
            next(ctx);
        }
        leave_level(ctx);
    }
    Token *close = current_token(ctx);
    ListExprNode *list =
        new_expr<ListExprNode>(ctx, EXPR_LIST, offset, close->offset + close->length - offset);
    if (list == nullptr) return nullptr;
    next(ctx);
    list->items = head;
    list->itemc = itemc;
    return finish_record(ctx, &list->base.base, height + 1);
}

// map_key -> identifier (when ":" follows) | expression
static Node *parse_map_key(ParseContext *ctx)
{
    if (current(ctx) == TIDENT) {
        // One token of look-ahead, undone at once: a bare name before ":" is
        // the name as a string, any other key is evaluated.
        int after = next(ctx);
        prev(ctx);
        if (after == ':') {
            Token *name = current_token(ctx);
            Node *key = makeStringExprNode(ctx, ctx->src + name->offset, name->length);
            if (key == nullptr) return nullptr;
            next(ctx);
            return key;
        }
    }
    return parse_expression(ctx, false);
}

// map -> "{" (map_key ":" expression ("," map_key ":" expression)*)? "}"
Node *parse_map_primary_expression(ParseContext *ctx)
{
    int offset = current_token(ctx)->offset;
    next(ctx);
    if (done(ctx)) {
        REPORT_HERE(ctx, false, "Source ended where a map child item's key was expected");
        return nullptr;
    }
    Node *keys = nullptr, *keys_tail = nullptr;
    Node *items = nullptr, *items_tail = nullptr;
    int itemc = 0;
    int height = 0;
    if (current(ctx) != '}') {
        if (!enter_level(ctx)) return nullptr;
        for (;;) {
            if (done(ctx)) {
                REPORT_HERE(ctx, false, "Source ended where a map child item's key was expected");
                return nullptr;
            }
            Node *key = parse_map_key(ctx);
            if (key == nullptr) return nullptr;
            height = max_height(height, ctx->height);
            if (!EXPECT_TOKEN(
                    ctx, ':', -1, "Source ended where a map key-value separator ':' was expected",
                    "Got token \"%.*s\" where a map key-value separator ':' was expected"))
                return nullptr;
            next(ctx);
            Node *value = parse_expression(ctx, false);
            if (value == nullptr) return nullptr;
            height = max_height(height, ctx->height);
            if (keys_tail == nullptr) {
                keys = key;
                items = value;
            } else {
                keys_tail->next = key;
                items_tail->next = value;
            }
            keys_tail = key;
            items_tail = value;
            itemc++;
            if (!EXPECT_TOKEN(ctx, '}', ',', "Source ended inside a map literal",
                              "Got unexpected token \"%.*s\" inside map literal, where ',' or '}' "
                              "were expected"))
                return nullptr;
            if (current(ctx) == '}') break;
            next(ctx);
        }
        leave_level(ctx);
    }
    Token *close = current_token(ctx);
    MapExprNode *map =
        new_expr<MapExprNode>(ctx, EXPR_MAP, offset, close->offset + close->length - offset);
    if (map == nullptr) return nullptr;
    next(ctx);
    map->keys = keys;
    map->items = items;
    map->itemc = itemc;
    return finish_record(ctx, &map->base.base, height + 1);
}

}  // namespace velk_internal
