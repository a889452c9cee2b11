#include <cstddef>

#include "velk/compiler/chain_buffer.h"
#include "velk/compiler/expr_parser.h"
#include "velk/compiler/parse.h"
#include "velk/compiler/tokenizer.h"
#include "velk/utils/assert.h"

namespace velk {

using namespace velk_internal;

static Node *parse_statement(ParseContext *ctx);

// A statement record of type T, kind `kind`, spanning [offset, offset + length).
template <typename T>
static T *new_stmt(ParseContext *ctx, NodeKind kind, int offset, int length)
{
    T *stmt = new_record<T>(ctx);
    if (stmt == nullptr) return nullptr;
    Node *header = reinterpret_cast<Node *>(stmt);
    header->kind = kind;
    header->offset = offset;
    header->length = length;
    return stmt;
}

// End offset of the current token: if, while and do-while spans reach it.
static int current_end(ParseContext *ctx)
{
    Token *tok = current_token(ctx);
    return tok->offset + tok->length;
}

// Steps past the ";" that ends a return or break; false after reporting.
static bool expect_semicolon(ParseContext *ctx)
{
    if (current(ctx) != ';') {
        REPORT_QUOTING_TOKEN(ctx, "Got token \"%.*s\" where \";\" was expected");
        return false;
    }
    next(ctx);
    return true;
}

// ---------------------------------------------------------------------------
// Blocks and simple statements
// ---------------------------------------------------------------------------

// statements -> statement* (up to, not including, the token `end`)
static Node *parse_compound_statement(ParseContext *ctx, int end)
{
    Node *head = nullptr;
    Node *tail = nullptr;
    int height = 0;
    if (!enter_level(ctx)) return nullptr;
    while (current(ctx) != end && current(ctx) != TDONE) {
        Node *stmt = parse_statement(ctx);
        if (stmt == nullptr) return nullptr;
        height = max_height(height, ctx->height);
        if (tail == nullptr)
            head = stmt;
        else
            tail->next = stmt;
        tail = stmt;
    }
    leave_level(ctx);
    if (current(ctx) != end) {
        REPORT_HERE(ctx, false, "Source ended inside compound statement");
        return nullptr;
    }
    int offset = head == nullptr ? 0 : head->offset;
    int length = head == nullptr ? 0 : span_end(tail) - offset;
    CompoundNode *block = new_stmt<CompoundNode>(ctx, NODE_COMP, offset, length);
    if (block == nullptr) return nullptr;
    block->head = head;
    return finish_record(ctx, &block->base, height + 1);
}

// expression_stmt -> expression ";"
static Node *parse_expression_statement(ParseContext *ctx)
{
    Node *expr = parse_expression(ctx, true);
    if (expr == nullptr) return nullptr;
    if (!EXPECT_TOKEN(ctx, ';', -1,
                      "Source ended right after an expression, where a ';' was expected",
                      "Got token \"%.*s\" where \";\" was expected"))
        return nullptr;
    next(ctx);
    return expr;
}

// block -> "{" statements "}"
[[gnu::noinline]] static Node *parse_block_statement(ParseContext *ctx)
{
    next(ctx);
    Node *block = parse_compound_statement(ctx, '}');
    if (block == nullptr) return nullptr;
    next(ctx);
    return block;
}

// return_stmt -> "return" expression ";"
[[gnu::noinline]] static Node *parse_return_statement(ParseContext *ctx)
{
    int offset = current_token(ctx)->offset;
    next(ctx);
    if (!enter_level(ctx)) return nullptr;
    Node *val = parse_expression(ctx, true);
    if (val == nullptr) return nullptr;
    leave_level(ctx);
    int height = ctx->height + 1;
    if (!expect_semicolon(ctx)) return nullptr;
    ReturnNode *ret = new_stmt<ReturnNode>(ctx, NODE_RETURN, offset, span_end(val) - offset);
    if (ret == nullptr) return nullptr;
    ret->val = val;
    return finish_record(ctx, &ret->base, height);
}

// break_stmt -> "break" ";"
[[gnu::noinline]] static Node *parse_break_statement(ParseContext *ctx)
{
    Token *tok = current_token(ctx);
    next(ctx);
    if (!expect_semicolon(ctx)) return nullptr;
    BreakNode *brk = new_stmt<BreakNode>(ctx, NODE_BREAK, tok->offset, tok->length);
    if (brk == nullptr) return nullptr;
    return finish_record(ctx, &brk->base, 1);
}

// ---------------------------------------------------------------------------
// Conditionals and loops
// ---------------------------------------------------------------------------

// The two messages of a condition that is not followed by its ":".
struct ConditionMessages {
    const char *ended;       // the tokens end right after the condition
    const char *unexpected;  // "%.*s" quotes the token found instead
};

constexpr ConditionMessages IF_CONDITION = {
    "Source ended right after an if-else condition, where a ':' was expected",
    "Got unexpected token \"%.*s\" after an if-else condition, where a ':' was expected",
};
constexpr ConditionMessages WHILE_CONDITION = {
    "Source ended right after a while loop condition, where a ':' was expected",
    "Got unexpected token \"%.*s\" after a while loop condition, where a ':' was expected",
};

// condition -> keyword expression ":"
// Steps past the keyword, enters the statement's level, parses the condition
// and steps past its ":"; the condition's height goes to *height.
static Node *parse_condition(ParseContext *ctx, const ConditionMessages &messages, int *height)
{
    next(ctx);
    if (!enter_level(ctx)) return nullptr;
    Node *condition = parse_expression(ctx, true);
    if (condition == nullptr) return nullptr;
    *height = ctx->height;
    if (!EXPECT_TOKEN(ctx, ':', -1, messages.ended, messages.unexpected)) return nullptr;
    next(ctx);
    return condition;
}

// One link of an if statement's else-if chain, waiting for its record.
struct IfLink {
    int offset;  // of the "if" keyword
    Node *condition;
    Node *true_branch;
    int height;  // of the condition and the true branch
};

// Links kept in the frame before a chain moves to the heap.
constexpr int INLINE_IF_LINKS = 4;

// if_link -> "if" expression ":" statement
// Leaves the link's level open for its else branch.
static bool parse_if_link(ParseContext *ctx, IfLink *link)
{
    link->offset = current_token(ctx)->offset;
    link->condition = parse_condition(ctx, IF_CONDITION, &link->height);
    if (link->condition == nullptr) return false;
    link->true_branch = parse_statement(ctx);
    if (link->true_branch == nullptr) return false;
    link->height = max_height(link->height, ctx->height);
    return true;
}

// The record of one link, ending where the whole statement ends.
static Node *make_if_record(ParseContext *ctx, const IfLink &link, Node *false_branch, int end,
                            int height)
{
    IfElseNode *node = new_stmt<IfElseNode>(ctx, NODE_IFELSE, link.offset, end - link.offset);
    if (node == nullptr) return nullptr;
    node->condition = link.condition;
    node->true_branch = link.true_branch;
    node->false_branch = false_branch;
    return finish_record(ctx, &node->base, height);
}

using IfLinks = ChainBuffer<IfLink, INLINE_IF_LINKS>;

// The rest of an if statement whose first link is in *chain and whose
// "else" is followed by "if": the chain is read in a loop, every link at the
// level of the first, as the code generator walks it. The records are made
// once the chain has ended, the last link's first, as a recursive descent
// would make them.

static Node *parse_else_if_links(ParseContext *ctx, IfLinks *chain)
{
    IfLinks &links = *chain;
    Node *last_false = nullptr;
    int last_false_height = 0;
    for (;;) {
        IfLink link;
        if (!parse_if_link(ctx, &link)) return nullptr;
        if (!links.Push(link)) {
            REPORT_HERE(ctx, true, "No memory");
            return nullptr;
        }
        bool chained = false;
        if (current(ctx) == TKWELSE) {
            next(ctx);
            chained = current(ctx) == TKWIF;
            if (!chained) {
                last_false = parse_statement(ctx);
                if (last_false == nullptr) return nullptr;
                last_false_height = ctx->height;
            }
        }
        leave_level(ctx);
        if (!chained) break;
    }
    int end = current_end(ctx);
    Node *below = last_false;
    int height = 0;
    for (int i = links.count - 1; i >= 0; i--) {
        const IfLink &link = links.items[i];
        int own = max_height(link.height, i == links.count - 1 ? last_false_height : 0) + 1;
        height = max_height(height, own);
        below = make_if_record(ctx, link, below, end, height);
        if (below == nullptr) return nullptr;
    }
    return below;
}

// An else-if chain after its first link, which comes field by field so that
// its caller can keep it in registers. Never inlined, so that the buffer of
// links stays out of the frames of plain if statements.
[[gnu::noinline]] static Node *parse_else_if_chain(ParseContext *ctx, int offset, Node *condition,
                                                   Node *true_branch, int first_height)
{
    IfLinks links;
    links.Push(IfLink{offset, condition, true_branch, first_height});
    Node *chain = parse_else_if_links(ctx, &links);
    links.Release();
    return chain;
}

// if_stmt -> "if" expression ":" statement ("else" statement)?
[[gnu::noinline]] static Node *parse_ifelse_statement(ParseContext *ctx)
{
    int offset = current_token(ctx)->offset;
    int height;
    Node *condition = parse_condition(ctx, IF_CONDITION, &height);
    if (condition == nullptr) return nullptr;
    Node *true_branch = parse_statement(ctx);
    if (true_branch == nullptr) return nullptr;
    height = max_height(height, ctx->height);
    Node *false_branch = nullptr;
    if (current(ctx) == TKWELSE) {
        next(ctx);
        if (current(ctx) == TKWIF) {
            leave_level(ctx);
            return parse_else_if_chain(ctx, offset, condition, true_branch, height);
        }
        false_branch = parse_statement(ctx);
        if (false_branch == nullptr) return nullptr;
        height = max_height(height, ctx->height);
    }
    leave_level(ctx);
    IfLink link = {offset, condition, true_branch, 0};
    return make_if_record(ctx, link, false_branch, current_end(ctx), height + 1);
}

// while_stmt -> "while" expression ":" statement
[[gnu::noinline]] static Node *parse_while_statement(ParseContext *ctx)
{
    int offset = current_token(ctx)->offset;
    int height;
    Node *condition = parse_condition(ctx, WHILE_CONDITION, &height);
    if (condition == nullptr) return nullptr;
    Node *body = parse_statement(ctx);
    if (body == nullptr) return nullptr;
    height = max_height(height, ctx->height);
    leave_level(ctx);
    WhileNode *node = new_stmt<WhileNode>(ctx, NODE_WHILE, offset, current_end(ctx) - offset);
    if (node == nullptr) return nullptr;
    node->condition = condition;
    node->body = body;
    return finish_record(ctx, &node->base, height + 1);
}

// dowhile_stmt -> "do" statement "while" expression ";"
[[gnu::noinline]] static Node *parse_dowhile_statement(ParseContext *ctx)
{
    int offset = current_token(ctx)->offset;
    next(ctx);
    if (!enter_level(ctx)) return nullptr;
    Node *body = parse_statement(ctx);
    if (body == nullptr) return nullptr;
    int height = ctx->height;
    if (!EXPECT_TOKEN(ctx, TKWWHILE, -1,
                      "Source ended right after a do-while body, where the \"while\" keyword was "
                      "expected",
                      "Got unexpected token \"%.*s\" after a do-while body, where the "
                      "\"while\" keyword was expected"))
        return nullptr;
    next(ctx);
    Node *condition = parse_expression(ctx, true);
    if (condition == nullptr) return nullptr;
    height = max_height(height, ctx->height);
    // "conditnion" is kept on purpose: stored suites and callers match this text.
    if (!EXPECT_TOKEN(ctx, ';', -1,
                      "Source ended right after a do-while condition, where a ';' was expected",
                      "Got unexpected token \"%.*s\" after a do-while conditnion, where a "
                      "';' was expected"))
        return nullptr;
    next(ctx);
    leave_level(ctx);
    DoWhileNode *node = new_stmt<DoWhileNode>(ctx, NODE_DOWHILE, offset, current_end(ctx) - offset);
    if (node == nullptr) return nullptr;
    node->body = body;
    node->condition = condition;
    return finish_record(ctx, &node->base, height + 1);
}

// ---------------------------------------------------------------------------
// Function definitions
// ---------------------------------------------------------------------------

// An ArgumentNode for the current identifier, named by a copy of its text.
static Node *make_argument(ParseContext *ctx)
{
    Token *tok = current_token(ctx);
    char *name = copy_token_text(ctx);
    if (name == nullptr) {
        REPORT_HERE(ctx, true, "No memory");
        return nullptr;
    }
    ArgumentNode *arg = new_stmt<ArgumentNode>(ctx, NODE_ARG, tok->offset, tok->length);
    if (arg == nullptr) return nullptr;
    arg->name = name;
    return finish_leaf(ctx, &arg->base);
}

// arguments -> (identifier ("," identifier)*)? ")"
// Chains the arguments last first into *argv; false after reporting.
static bool parse_function_arguments(ParseContext *ctx, Node **argv, int *argc)
{
    if (current(ctx) == ')') return true;
    for (;;) {
        if (!EXPECT_TOKEN(ctx, TIDENT, -1, "Source ended inside a function argument list",
                          "Got unexpected token \"%.*s\" where a function argument name was "
                          "expected"))
            return false;
        Node *arg = make_argument(ctx);
        if (arg == nullptr) return false;
        arg->next = *argv;
        *argv = arg;
        (*argc)++;
        next(ctx);
        if (!EXPECT_TOKEN(ctx, ')', ',', "Source ended inside a function argument list",
                          "Got unexpected token \"%.*s\" inside function argument list, "
                          "where either ',' or ')' were expected"))
            return false;
        if (current(ctx) == ')') return true;
        next(ctx);
    }
}

// function_def -> "fun" identifier "(" arguments statement
[[gnu::noinline]] static Node *parse_function_definition(ParseContext *ctx)
{
    int offset = current_token(ctx)->offset;
    next(ctx);
    if (!EXPECT_TOKEN(ctx, TIDENT, -1,
                      "Source ended where an identifier was expected as function name",
                      "Got unexpected token \"%.*s\" where an identifier was expected as "
                      "function name"))
        return nullptr;
    char *name = copy_token_text(ctx);
    if (name == nullptr) {
        REPORT_HERE(ctx, true, "No memory");
        return nullptr;
    }
    next(ctx);
    if (!EXPECT_TOKEN(ctx, '(', -1, "Source ended where a function argument list was expected",
                      "Got unexpected token \"%.*s\" where a function argument list was "
                      "expected"))
        return nullptr;
    next(ctx);
    // The level is the function's: too deep, it is reported at `fun`.
    if (!enter_level_of(ctx, offset)) return nullptr;
    Node *argv = nullptr;
    int argc = 0;
    if (!parse_function_arguments(ctx, &argv, &argc)) return nullptr;
    int height = argc > 0 ? 1 : 0;
    next(ctx);
    if (done(ctx)) {
        REPORT_HERE(ctx, false, "Source ended before function body");
        return nullptr;
    }
    Node *body = parse_statement(ctx);
    if (body == nullptr) return nullptr;
    height = max_height(height, ctx->height);
    leave_level(ctx);
    FunctionNode *fun = new_stmt<FunctionNode>(ctx, NODE_FUNC, offset, span_end(body) - offset);
    if (fun == nullptr) return nullptr;
    fun->name = name;
    fun->argv = argv;
    fun->argc = argc;
    fun->body = body;
    return finish_record(ctx, &fun->base, height + 1);
}

// ---------------------------------------------------------------------------
// Dispatch and entry
// ---------------------------------------------------------------------------

// statement -> expression_stmt | block | if_stmt | while_stmt | dowhile_stmt
//            | function_def | return_stmt | break_stmt
// The other forms' parse functions are kept out of line (noinline): every
// statement passes here, and the commonest, an expression statement, then
// costs no frame for the registers of the others.
static Node *parse_statement(ParseContext *ctx)
{
    int kind = current(ctx);
    // Most statements are expressions starting with a name: one comparison
    // takes them there before the jump table of the other forms.
    if (kind == TIDENT) return parse_expression_statement(ctx);
    switch (kind) {
        case '(':
        case '+':
        case '-':
        case '[':
        case TINT:
        case TFLOAT:
        case TSTRING:
        case TKWNOT:
        case TKWNONE:
        case TKWTRUE:
        case TKWFALSE:
            return parse_expression_statement(ctx);
        case '{':
            return parse_block_statement(ctx);
        case TKWIF:
            return parse_ifelse_statement(ctx);
        case TKWFUN:
            return parse_function_definition(ctx);
        case TKWWHILE:
            return parse_while_statement(ctx);
        case TKWDO:
            return parse_dowhile_statement(ctx);
        case TKWRETURN:
            return parse_return_statement(ctx);
        case TKWBREAK:
            return parse_break_statement(ctx);
        default:
            REPORT_QUOTING_TOKEN(ctx,
                                 "Got token \"%.*s\" where the start of a statement was expected");
            return nullptr;
    }
}

AST *parse(Source *src, BPAlloc *alloc, Error *error)
{
    return velk_internal::parse_apart(src, alloc, alloc, error);
}

}  // namespace velk

namespace velk_internal {

AST *parse_apart(Source *src, BPAlloc *token_alloc, BPAlloc *alloc, Error *error)
{
    VELK_ASSERT(src != NULL);
    VELK_ASSERT(alloc != NULL);
    VELK_ASSERT(error != NULL);
    VELK_ASSERT(token_alloc != NULL);
    AST *ast = static_cast<AST *>(BPAlloc_Malloc(alloc, sizeof(AST)));
    if (ast == nullptr) {
        Error_Report(error, true, "No memory");
        return nullptr;
    }
    Token *first = tokenize(src, token_alloc, error);
    if (first == nullptr) return nullptr;
    ParseContext ctx = {src->body, first, alloc, error, 0, 0, StackBudget_Start()};
    Node *root = parse_compound_statement(&ctx, TDONE);
    if (root == nullptr) return nullptr;
    ast->src = src;
    ast->root = root;
    return ast;
}

}  // namespace velk_internal
