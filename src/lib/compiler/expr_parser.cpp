#include "velk/compiler/expr_parser.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "velk/compiler/operators.h"
#include "velk/compiler/parse.h"
#include "velk/utils/assert.h"
#include "velk/utils/numtext.h"
#include "velk/utils/shortcopy.h"

namespace velk_internal {
using namespace velk;

// A numeric literal is converted from a local 64-byte buffer that also holds
// the terminating NUL, so its text may be at most 63 characters.
constexpr int MAX_NUMBER_LENGTH = 63;
// A string literal is decoded into a local 4096-byte buffer that also holds
// the terminating NUL, so the arena receives only the final copy.
constexpr int STRING_BUFFER_SIZE = 4096;
constexpr int MAX_STRING_LENGTH = STRING_BUFFER_SIZE - 1;

// Below the precedence of every binary operator: the loop of a whole
// expression accepts them all.
constexpr int LOWEST_PRECEDENCE = -1000000000;

// ---------------------------------------------------------------------------
// Operator tables
// ---------------------------------------------------------------------------

// Token kinds end with TGEQ; this index maps each operator token to its row
// of operator_rows + 1 (0: none), one column for the binary reading of the
// token and one for the prefix reading, so that the parsers find a token's
// operator with one load.
struct OperatorIndex {
    unsigned char binary[TGEQ + 1];
    unsigned char prefix[TGEQ + 1];
};

static constexpr OperatorIndex make_operator_index()
{
    OperatorIndex index{};
    for (size_t i = 0; i < std::size(operator_rows); i++) {
        unsigned char *column = operator_rows[i].precedence == PREFIX ? index.prefix : index.binary;
        column[operator_rows[i].token] = static_cast<unsigned char>(i + 1);
    }
    return index;
}

static constexpr OperatorIndex operator_index = make_operator_index();

// The row of the binary operator `tok`, or null.
static inline const OperatorRow *binary_operator(int tok)
{
    // Every token kind is at least 0: one unsigned comparison bounds the index.
    if (static_cast<unsigned>(tok) > TGEQ || operator_index.binary[tok] == 0) return nullptr;
    return &operator_rows[operator_index.binary[tok] - 1];
}

bool isbinop(int tok)
{
    return binary_operator(tok) != nullptr;
}

bool isrightassoc(int tok)
{
    const OperatorRow *op = binary_operator(tok);
    return op != nullptr && op->assoc == ASSOC_RIGHT;
}

int precedenceof(int tok)
{
    const OperatorRow *op = binary_operator(tok);
    VELK_ASSERT(op != NULL);
    return op->precedence;
}

// The row of the prefix operator `tok`, or null.
static inline const OperatorRow *prefix_operator(int tok)
{
    if (static_cast<unsigned>(tok) > TGEQ || operator_index.prefix[tok] == 0) return nullptr;
    return &operator_rows[operator_index.prefix[tok] - 1];
}

// Characters that may follow a backslash in a string literal, and the byte
// each one stands for.
struct Escape {
    char written;
    char stored;
};

static constexpr Escape escapes[] = {
    {'"', '"'}, {'\'', '\''}, {'\\', '\\'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
};

// ---------------------------------------------------------------------------
// Records and nesting
// ---------------------------------------------------------------------------

void report_no_memory(ParseContext *ctx)
{
    REPORT_HERE(ctx, true, "No memory");
}

void report_too_deep(ParseContext *ctx)
{
    REPORT_HERE(ctx, false, "Source nesting is too deep (the limit is %d levels)", MAX_TREE_DEPTH);
}

void report_unexpected_token(ParseContext *ctx, const char *ended, const char *unexpected,
                             const char *file, const char *func, int line)
{
    Token *tok = current_token(ctx);
    if (tok->kind == TDONE)
        _Error_ReportAt(ctx->error, false, tok->offset, tok->length, file, func, line, "%s", ended);
    else
        _Error_ReportAt(ctx->error, false, tok->offset, tok->length, file, func, line, unexpected,
                        tok->length, ctx->src + tok->offset);
}

// An expression record of type T, spanning [offset, offset + length).
template <typename T>
static T *new_expr(ParseContext *ctx, ExprKind kind, int offset, int length)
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

// A unary (count 1) or binary (count 2, head->next the right operand) operator record.
static Node *make_oper(ParseContext *ctx, ExprKind kind, Node *head, int count, int offset, int end,
                       int height)
{
    OperExprNode *oper = new_expr<OperExprNode>(ctx, kind, offset, end - offset);
    if (oper == nullptr) return nullptr;
    oper->head = head;
    oper->count = count;
    return finish_record(ctx, &oper->base.base, height);
}

// A childless record (keyword literal) with the current token's span.
static Node *make_leaf(ParseContext *ctx, ExprKind kind)
{
    Token *tok = current_token(ctx);
    ExprNode *expr = new_expr<ExprNode>(ctx, kind, tok->offset, tok->length);
    if (expr == nullptr) return nullptr;
    return finish_record(ctx, &expr->base, 1);
}

// A NUL-terminated arena copy of the length bytes at text; null when the
// arena fails (nothing is reported).
static inline char *copy_text(ParseContext *ctx, const char *text, int length)
{
    char *copy = static_cast<char *>(BPAlloc_Malloc(ctx->alloc, length + 1));
    if (copy == nullptr) return nullptr;
    copy_short_bytes(copy, text, static_cast<size_t>(length));
    copy[length] = '\0';
    return copy;
}

char *copy_token_text(ParseContext *ctx)
{
    Token *tok = current_token(ctx);
    return copy_text(ctx, ctx->src + tok->offset, tok->length);
}

// makeStringExprNode for the current token tok, inline for the parse
// functions that already hold it.
static inline Node *make_string(ParseContext *ctx, Token *tok, const char *text, int length)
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
    return finish_record(ctx, &str->base.base, 1);
}

Node *makeStringExprNode(ParseContext *ctx, const char *text, int length)
{
    return make_string(ctx, current_token(ctx), text, length);
}

// makeIdentExprNode for the current token tok.
static inline Node *make_ident(ParseContext *ctx, Token *tok)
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
    return finish_record(ctx, &ident->base.base, 1);
}

Node *makeIdentExprNode(ParseContext *ctx)
{
    return make_ident(ctx, current_token(ctx));
}

Node *makeIndexSelectionExprNode(ParseContext *ctx, Node *container, Node *index)
{
    IndexSelectionExprNode *sel = new_expr<IndexSelectionExprNode>(ctx, EXPR_SELECT, -1, -1);
    if (sel == nullptr) return nullptr;
    sel->index = index;
    sel->container = container;
    return &sel->base.base;
}

// ---------------------------------------------------------------------------
// Binary operators
// ---------------------------------------------------------------------------

// expression -> prefix_expr (binop prefix_expr)*
Node *parse_expression(ParseContext *ctx, bool allow_tuples)
{
    Node *left = parse_prefix_expression(ctx);
    if (left == nullptr) return nullptr;
    // Most operands are followed by no operator the loop would take (the
    // end token is none): the loop would return `left` as it is, with
    // ctx->height untouched.
    int op = current(ctx);
    if (binary_operator(op) == nullptr || (op == ',' && !allow_tuples)) return left;
    return parse_expression_2(ctx, left, LOWEST_PRECEDENCE, allow_tuples);
}

// The precedence-climbing loop. Each right operand lives one level below the
// operator record made for it; a chain of left-associative operators is built
// by the loop without recursing and adds no level of its own, however long.
Node *parse_expression_2(ParseContext *ctx, Node *left, int min_prec, bool allow_tuples)
{
    int left_height = ctx->height;
    for (;;) {
        int op = current(ctx);
        const OperatorRow *row = binary_operator(op);
        if (row == nullptr || row->precedence < min_prec || (op == ',' && !allow_tuples)) {
            ctx->height = left_height;
            return left;
        }
        int op_prec = row->precedence;
        next(ctx);
        if (!enter_level(ctx)) return nullptr;
        Node *right_expr = parse_prefix_expression(ctx);
        if (right_expr == nullptr) return nullptr;
        for (;;) {
            const OperatorRow *cur = binary_operator(current(ctx));
            if (cur == nullptr) break;
            int cur_prec = cur->precedence;
            if (cur_prec < op_prec || (cur_prec == op_prec && cur->assoc != ASSOC_RIGHT)) break;
            int inner_min = cur_prec > op_prec ? op_prec + 1 : op_prec;
            right_expr = parse_expression_2(ctx, right_expr, inner_min, allow_tuples);
            if (right_expr == nullptr) return nullptr;
            if (current(ctx) == ',' && !allow_tuples) break;
        }
        int right_height = ctx->height;
        leave_level(ctx);

        VELK_ASSERT(right_expr->next == NULL);
        left->next = right_expr;
        // The left operand of a left-associative operator is the chain's
        // previous link, which the code generator walks in a loop: only the
        // right operand lies one level down.
        int height = row->assoc == ASSOC_RIGHT ? max_height(left_height, right_height) + 1
                                               : max_height(left_height, right_height + 1);
        left = make_oper(ctx, row->kind, left, 2, left->offset, span_end(right_expr), height);
        if (left == nullptr) return nullptr;
        left_height = height;
    }
}

// ---------------------------------------------------------------------------
// Prefix and postfix forms
// ---------------------------------------------------------------------------

// The operand of the prefix operator op at the cursor, and the operator's
// record. Apart from parse_prefix_expression, which then needs no frame of
// its own on the way to a plain operand.
[[gnu::noinline]] static Node *parse_prefix_operator(ParseContext *ctx, const OperatorRow *op)
{
    int offset = current_token(ctx)->offset;
    next(ctx);
    if (!enter_level(ctx)) return nullptr;
    Node *operand = parse_prefix_expression(ctx);
    if (operand == nullptr) return nullptr;
    leave_level(ctx);
    return make_oper(ctx, op->kind, operand, 1, offset, span_end(operand), ctx->height + 1);
}

// prefix_expr -> ("+" | "-" | "not") prefix_expr | postfix_expr
Node *parse_prefix_expression(ParseContext *ctx)
{
    int kind = current(ctx);
    // A name, the commonest operand, is neither the end nor an operator.
    if (kind == TIDENT) return parse_postfix_expression(ctx);
    if (kind == TDONE) {
        REPORT_HERE(ctx, false, "Source ended where a prefix expression was expected");
        return nullptr;
    }
    const OperatorRow *op = prefix_operator(kind);
    if (op == nullptr) return parse_postfix_expression(ctx);
    return parse_prefix_operator(ctx, op);
}

// call_suffix -> "(" (expression ("," expression)*)? ")"
// The arguments are chained last first.
static Node *parse_call_suffix(ParseContext *ctx, Node *func, int func_height)
{
    int offset = current_token(ctx)->offset;
    next(ctx);
    Node *argv = nullptr;
    int argc = 0;
    int height = 1;  // the arguments' height, one level below the call
    if (current(ctx) != ')') {
        if (!enter_level(ctx)) return nullptr;
        for (;;) {
            Node *arg = parse_expression(ctx, false);
            if (arg == nullptr) return nullptr;
            height = max_height(height, ctx->height);
            arg->next = argv;
            argv = arg;
            argc++;
            if (!EXPECT_TOKEN(ctx, ')', ',', "Source ended inside a function argument list",
                              "Got unexpected token \"%.*s\" where ',' or ')' were expected"))
                return nullptr;
            if (current(ctx) == ')') break;
            next(ctx);
        }
        leave_level(ctx);
    }
    Token *close = current_token(ctx);
    CallExprNode *call =
        new_expr<CallExprNode>(ctx, EXPR_CALL, offset, close->offset + close->length - offset);
    if (call == nullptr) return nullptr;
    next(ctx);
    call->func = func;
    call->argv = argv;
    call->argc = argc;
    // The callee is the previous link of a chain of calls and selections.
    return finish_record(ctx, &call->base.base, max_height(func_height, height + 1));
}

// dot_suffix -> "." identifier
static Node *parse_dot_suffix(ParseContext *ctx, Node *container, int container_height)
{
    next(ctx);
    // "fot" is kept on purpose: stored suites and callers match this text.
    if (!EXPECT_TOKEN(ctx, TIDENT, -1, "Source ended after dot of dot selection expression",
                      "Got unexpected token \"%.*s\" after fot of dot selection expression where "
                      "an identifier was expected"))
        return nullptr;
    Token *name = current_token(ctx);
    Node *index = makeStringExprNode(ctx, ctx->src + name->offset, name->length);
    if (index == nullptr) return nullptr;
    Node *sel = makeIndexSelectionExprNode(ctx, container, index);
    if (sel == nullptr) return nullptr;
    sel->offset = container->offset;
    sel->length = name->offset + name->length - container->offset;
    next(ctx);
    return finish_record(ctx, sel, max_height(container_height, 2));
}

// index_suffix -> "[" expression ("," expression)* "]"
// One item is the index itself; two or more select with the whole list.
static Node *parse_index_suffix(ParseContext *ctx, Node *container, int container_height)
{
    Node *list = parse_list_primary_expression(ctx);
    if (list == nullptr) return nullptr;
    ListExprNode *items = reinterpret_cast<ListExprNode *>(list);
    if (items->itemc == 0) {
        // At the empty brackets: the cursor has moved past them already.
        Error_ReportAt(ctx->error, false, list->offset, list->length,
                       "Missing index in index selection expression");
        return nullptr;
    }
    // A list is one record above its tallest item.
    Node *index = items->itemc == 1 ? items->items : list;
    int index_height = items->itemc == 1 ? ctx->height - 1 : ctx->height;
    Node *sel = makeIndexSelectionExprNode(ctx, container, index);
    if (sel == nullptr) return nullptr;
    sel->offset = container->offset;
    sel->length = span_end(list) - container->offset;
    return finish_record(ctx, sel, max_height(container_height, index_height + 1));
}

// The suffixes after the primary expr, whose height is in ctx->height. Apart
// from parse_postfix_expression, so that a primary without a suffix, the
// common case, costs no frame for the loop.
[[gnu::noinline]] static Node *parse_suffixes(ParseContext *ctx, Node *expr)
{
    while (expr != nullptr) {
        int height = ctx->height;
        switch (current(ctx)) {
            case '(':
                expr = parse_call_suffix(ctx, expr, height);
                break;
            case '.':
                expr = parse_dot_suffix(ctx, expr, height);
                break;
            case '[':
                expr = parse_index_suffix(ctx, expr, height);
                break;
            default:
                return expr;
        }
    }
    return nullptr;
}

// postfix_expr -> primary_expr (call_suffix | dot_suffix | index_suffix)*
// Each suffix makes a record above the previous one, in a loop; the chain
// adds no level, only the arguments and indexes lie one level down.
Node *parse_postfix_expression(ParseContext *ctx)
{
    Node *expr = parse_primary_expresion(ctx);
    if (expr == nullptr) return nullptr;
    int kind = current(ctx);
    if (kind != '(' && kind != '.' && kind != '[') return expr;
    return parse_suffixes(ctx, expr);
}

// ---------------------------------------------------------------------------
// Primaries
// ---------------------------------------------------------------------------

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
