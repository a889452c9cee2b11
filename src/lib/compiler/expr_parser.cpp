// The expression grammar's operators: binary operators by precedence
// climbing, prefix operators and the postfix forms (calls, dot and index
// selections); the primaries below them are expr_primary.cpp's.
#include "velk/compiler/expr_parser.h"

#include <cstddef>
#include <iterator>

#include "velk/compiler/operators.h"
#include "velk/compiler/parse.h"
#include "velk/utils/assert.h"

namespace velk_internal {
using namespace velk;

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

// ---------------------------------------------------------------------------
// Records and nesting
// ---------------------------------------------------------------------------

void report_no_memory(ParseContext *ctx)
{
    REPORT_HERE(ctx, true, "No memory");
}

void report_too_deep_from(ParseContext *ctx, int first)
{
    const Token *tok = current_token(ctx);
    while (tok->prev != nullptr && tok->offset > first) tok = tok->prev;
    Error_ReportAt(ctx->error, false, tok->offset, tok->length,
                   "Source nesting is too deep (the limit is %d levels)", MAX_TREE_DEPTH);
}

void report_too_deep(ParseContext *ctx)
{
    const Token *tok = current_token(ctx);
    if (tok->prev != nullptr) tok = tok->prev;
    // Of the leaves of more than one token, name the first: the `[` or `{`
    // of an empty list or map, the keyword of `break;`.
    const Token *before = tok->prev;
    if (before != nullptr &&
        ((tok->kind == ']' && before->kind == '[') || (tok->kind == '}' && before->kind == '{') ||
         (tok->kind == ';' && before->kind == TKWBREAK)))
        tok = before;
    report_too_deep_from(ctx, tok->offset);
}

void report_too_deep_here(ParseContext *ctx)
{
    report_too_deep_from(ctx, current_token(ctx)->offset);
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

char *copy_token_text(ParseContext *ctx)
{
    Token *tok = current_token(ctx);
    return copy_text(ctx, ctx->src + tok->offset, tok->length);
}

Node *makeStringExprNode(ParseContext *ctx, const char *text, int length)
{
    return make_string(ctx, current_token(ctx), text, length);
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

}  // namespace velk_internal
