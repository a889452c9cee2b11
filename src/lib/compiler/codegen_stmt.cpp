// Statement code generation and the entry point compile. Control flow becomes
// jumps to instruction indexes; a target not reached yet is handed to the
// builder as a promise, resolved with the instruction count once it is.
#include "velk/compiler/chain_buffer.h"
#include "velk/compiler/codegen.h"
#include "velk/compiler/compile.h"
#include "velk/utils/assert.h"

namespace velk_internal {
using namespace velk;

namespace {

// Jump targets are instruction indexes stored in an 8-byte int operand slot,
// so every jump promise carries a 64-bit integer.
constexpr int JUMP_PROMISE_SIZE = sizeof(int64_t);

// Else-if links kept in the frame before the chain takes a heap block.
constexpr int INLINE_ELSE_IF_LINKS = 2;

// A new jump promise in the promises' arena, which lives at least as long
// as the subscriptions made on it; null after reporting at the span of
// node, the statement that jumps.
Promise *new_jump_promise(Codegen *cg, const Node *node)
{
    Promise *promise = Promise_New(cg->promises, JUMP_PROMISE_SIZE);
    if (promise == nullptr)
        Error_ReportAt(cg->error, true, node->offset, span_length(node), "No memory");
    return promise;
}

// Resolves promise with the index of the next instruction to be appended.
void resolve_here(Codegen *cg, Promise *promise)
{
    int64_t index = ExeBuilder_InstrCount(cg->exeb);
    Promise_Resolve(promise, &index, JUMP_PROMISE_SIZE);
}

// A statement in a block, branch or loop body; an expression statement's
// value is popped, with a zero-length span at the statement's start.
bool emit_statement(Codegen *cg, Node *stmt, Promise *break_promise)
{
    if (!emit_instr_for_node(cg, stmt, break_promise)) return false;
    if (stmt->kind != NODE_EXPR) return true;
    return append_int(cg, POP, 1, stmt->offset, 0);
}

// ---------------------------------------------------------------------------
// Blocks and conditionals

// block -> "{" statement* "}"
[[gnu::noinline]] bool emit_block(Codegen *cg, CompoundNode *block, Promise *break_promise)
{
    if (too_deep(cg, &block->base)) return false;
    for (Node *stmt = block->head; stmt != nullptr; stmt = stmt->next)
        if (!emit_statement(cg, stmt, break_promise)) return false;
    return true;
}

// if_stmt -> "if" expression ":" statement
//   condition; JUMPIFNOTANDPOP end; true branch; end:
bool emit_if(Codegen *cg, IfElseNode *ifelse, Promise *break_promise)
{
    Node *self = &ifelse->base;
    if (!emit_child(cg, ifelse->condition, break_promise)) return false;
    Promise *end = new_jump_promise(cg, self);
    if (end == nullptr) return false;
    if (!append_promise(cg, JUMPIFNOTANDPOP, end, self->offset, self->length)) return false;
    if (!emit_statement(cg, ifelse->true_branch, break_promise)) return false;
    resolve_here(cg, end);
    Promise_Free(end);
    return true;
}

// The head of an if statement with an else branch, up to the else branch:
//   condition; JUMPIFNOTANDPOP else; true branch; JUMP end; else:
// *end is the promise of the end, resolved by the caller.
bool emit_ifelse_head(Codegen *cg, IfElseNode *ifelse, Promise **end, Promise *break_promise)
{
    Node *self = &ifelse->base;
    if (!emit_child(cg, ifelse->condition, break_promise)) return false;
    Promise *otherwise = new_jump_promise(cg, self);
    if (otherwise == nullptr) return false;
    *end = new_jump_promise(cg, self);
    if (*end == nullptr) return false;
    if (!append_promise(cg, JUMPIFNOTANDPOP, otherwise, self->offset, self->length)) return false;
    if (!emit_statement(cg, ifelse->true_branch, break_promise)) return false;
    if (!append_promise(cg, JUMP, *end, self->offset, self->length)) return false;
    resolve_here(cg, otherwise);
    Promise_Free(otherwise);
    return true;
}

// The else-if link below ifelse: its false branch when that is an if
// statement itself, otherwise null.
IfElseNode *else_if_link(IfElseNode *ifelse)
{
    Node *next = ifelse->false_branch;
    if (next == nullptr || next->kind != NODE_IFELSE) return nullptr;
    return record_as<IfElseNode>(next);
}

// An if statement whose else branch is another if: the chain of else-if
// links is walked in a loop, and their end jumps all wait for the end of
// the last link. Never inlined, so that the buffer of end jumps stays out
// of the frames of plain if statements.
using PendingEnds = ChainBuffer<Promise *, INLINE_ELSE_IF_LINKS>;

bool emit_else_if_links(Codegen *cg, PendingEnds *pending, IfElseNode *first,
                        Promise *break_promise)
{
    PendingEnds &ends = *pending;
    int links = 1;
    for (IfElseNode *link = first; (link = else_if_link(link)) != nullptr;) links++;
    if (!ends.Reserve(links)) {
        Error_ReportAt(cg->error, true, first->base.offset, span_length(&first->base), "No memory");
        return false;
    }
    IfElseNode *link = first;
    for (; else_if_link(link) != nullptr; link = else_if_link(link)) {
        Promise *end = nullptr;
        if (!emit_ifelse_head(cg, link, &end, break_promise)) return false;
        ends.items[ends.count++] = end;
    }
    if (link->false_branch == nullptr) {
        if (!emit_if(cg, link, break_promise)) return false;
    } else {
        Promise *end = nullptr;
        if (!emit_ifelse_head(cg, link, &end, break_promise)) return false;
        if (!emit_statement(cg, link->false_branch, break_promise)) return false;
        ends.items[ends.count++] = end;
    }
    while (ends.count > 0) {
        Promise *end = ends.items[--ends.count];
        resolve_here(cg, end);
        Promise_Free(end);
    }
    return true;
}

[[gnu::noinline]] bool emit_else_if_chain(Codegen *cg, IfElseNode *first, Promise *break_promise)
{
    PendingEnds ends;
    bool ok = emit_else_if_links(cg, &ends, first, break_promise);
    ends.Release();
    return ok;
}

// if_stmt -> "if" expression ":" statement "else" statement
//   condition; JUMPIFNOTANDPOP else; true branch; JUMP end;
//   else: false branch; end:
[[gnu::noinline]] bool emit_conditional(Codegen *cg, IfElseNode *ifelse, Promise *break_promise)
{
    if (too_deep(cg, &ifelse->base)) return false;
    if (ifelse->false_branch == nullptr) return emit_if(cg, ifelse, break_promise);
    if (else_if_link(ifelse) != nullptr) return emit_else_if_chain(cg, ifelse, break_promise);
    Promise *end = nullptr;
    if (!emit_ifelse_head(cg, ifelse, &end, break_promise)) return false;
    if (!emit_statement(cg, ifelse->false_branch, break_promise)) return false;
    resolve_here(cg, end);
    Promise_Free(end);
    return true;
}

// ---------------------------------------------------------------------------
// Loops

// while_stmt -> "while" expression ":" statement
//   start: condition; JUMPIFNOTANDPOP exit; body; JUMP start; exit:
[[gnu::noinline]] bool emit_while(Codegen *cg, WhileNode *loop, Promise *break_promise)
{
    Node *self = &loop->base;
    if (too_deep(cg, self)) return false;
    Promise *start = new_jump_promise(cg, self);
    if (start == nullptr) return false;
    Promise *exit = new_jump_promise(cg, self);
    if (exit == nullptr) return false;
    resolve_here(cg, start);
    Node *cond = loop->condition;
    if (!emit_child(cg, cond, break_promise)) return false;
    if (!append_promise(cg, JUMPIFNOTANDPOP, exit, cond->offset, cond->length)) return false;
    if (!emit_statement(cg, loop->body, exit)) return false;
    if (!append_promise(cg, JUMP, start, self->offset, self->length)) return false;
    resolve_here(cg, exit);
    Promise_Free(start);
    Promise_Free(exit);
    return true;
}

// dowhile_stmt -> "do" statement "while" expression ";"
//   start: body; condition; JUMPIFANDPOP start; exit:
// The start is known when the back edge is appended, so it is a plain int.
[[gnu::noinline]] bool emit_dowhile(Codegen *cg, DoWhileNode *loop, Promise *break_promise)
{
    if (too_deep(cg, &loop->base)) return false;
    Promise *exit = new_jump_promise(cg, &loop->base);
    if (exit == nullptr) return false;
    int start = ExeBuilder_InstrCount(cg->exeb);
    if (!emit_statement(cg, loop->body, exit)) return false;
    Node *cond = loop->condition;
    if (!emit_child(cg, cond, break_promise)) return false;
    if (!append_int(cg, JUMPIFANDPOP, start, cond->offset, cond->length)) return false;
    resolve_here(cg, exit);
    Promise_Free(exit);
    return true;
}

// break_stmt -> "break" ";"   (jumps past the innermost loop only)
[[gnu::noinline]] bool emit_break(Codegen *cg, BreakNode *brk, Promise *break_promise)
{
    if (break_promise == nullptr) {
        REPORT_AT_NODE(cg, &brk->base, "Break not inside a loop");
        return false;
    }
    return append_promise(cg, JUMP, break_promise, brk->base.offset, brk->base.length);
}

// ---------------------------------------------------------------------------
// Functions

// return_stmt -> "return" expression ";"   (a tuple returns each of its leaves)
// Never inlined, so that the value buffer stays out of the dispatcher's
// frame. A return's values hold no statement, so at most one of these
// frames is ever on the stack.
[[gnu::noinline]] bool emit_return(Codegen *cg, ReturnNode *ret, Promise *break_promise)
{
    if (too_deep(cg, &ret->base)) return false;
    Node *values[MAX_TUPLE_LEAVES];
    int count = 0;
    if (!flatten_tuple_tree(ret->val, values, MAX_TUPLE_LEAVES, &count, cg->error)) return false;
    for (int i = 0; i < count; i++)
        if (!emit_child(cg, values[i], break_promise)) return false;
    return append_int(cg, RETURN, count, ret->base.offset, ret->base.length);
}

// The head of a function definition: the function value is made, bound to
// its name and popped, and the body that follows is jumped over.
bool emit_function_head(Codegen *cg, FunctionNode *func, Promise *body, Promise *after)
{
    Node *self = &func->base;
    return ExeBuilder_AppendPromiseInt(cg->exeb, cg->error, PUSHFUN, body, func->argc, self->offset,
                                       self->length) &&
           append_string(cg, ASS, func->name, self->offset, self->length) &&
           append_int(cg, POP, 1, self->offset, self->length) &&
           append_promise(cg, JUMP, after, self->offset, self->length);
}

// The arguments arrive on the stack with the first one on top, so they are
// bound in argv order: the last declared argument first.
bool emit_arguments(Codegen *cg, FunctionNode *func)
{
    if (func->argv != NULL) VELK_ASSERT(func->argv->kind == NODE_ARG);
    for (ArgumentNode *arg = record_as<ArgumentNode>(func->argv); arg != nullptr;
         arg = record_as<ArgumentNode>(arg->base.next)) {
        if (arg->base.next != NULL) VELK_ASSERT(arg->base.next->kind == NODE_ARG);
        Node *self = &arg->base;
        if (!append_string(cg, ASS, arg->name, self->offset, self->length)) return false;
        if (!append_int(cg, POP, 1, self->offset, self->length)) return false;
    }
    return true;
}

// The body of a function, which starts outside every loop, and its closing
// RETURN 0 for running off its end.
bool emit_function_body(Codegen *cg, Node *body)
{
    if (!emit_instr_for_node(cg, body, nullptr)) return false;
    if (body->kind == NODE_EXPR && !append_int(cg, POP, 1, body->offset + body->length, 0))
        return false;
    return append_int(cg, RETURN, 0, body->offset, 0);
}

// function_def -> "fun" identifier "(" [identifier ("," identifier)*] ")" statement
//   PUSHFUN body argc; ASS name; POP 1; JUMP after;
//   body: argument bindings; body statement; RETURN 0; after:
[[gnu::noinline]] bool emit_function(Codegen *cg, FunctionNode *func)
{
    if (too_deep(cg, &func->base)) return false;
    Promise *body = new_jump_promise(cg, &func->base);
    if (body == nullptr) return false;
    Promise *after = new_jump_promise(cg, &func->base);
    if (after == nullptr) return false;
    if (!emit_function_head(cg, func, body, after)) return false;
    resolve_here(cg, body);
    if (!emit_arguments(cg, func)) return false;
    if (!emit_function_body(cg, func->body)) return false;
    resolve_here(cg, after);
    Promise_Free(body);
    Promise_Free(after);
    return true;
}

}  // namespace

bool emit_instr_for_node(Codegen *cg, Node *node, Promise *break_promise)
{
    VELK_ASSERT(node != NULL);
    // The handlers below take the depth check (see too_deep); a break holds
    // no record.
    if (node->kind == NODE_EXPR)
        return emit_instr_for_expr(cg, record_as<ExprNode>(node), break_promise);
    switch (node->kind) {
        case NODE_COMP:
            return emit_block(cg, record_as<CompoundNode>(node), break_promise);
        case NODE_IFELSE:
            return emit_conditional(cg, record_as<IfElseNode>(node), break_promise);
        case NODE_WHILE:
            return emit_while(cg, record_as<WhileNode>(node), break_promise);
        case NODE_DOWHILE:
            return emit_dowhile(cg, record_as<DoWhileNode>(node), break_promise);
        case NODE_BREAK:
            return emit_break(cg, record_as<BreakNode>(node), break_promise);
        case NODE_RETURN:
            return emit_return(cg, record_as<ReturnNode>(node), break_promise);
        case NODE_FUNC:
            return emit_function(cg, record_as<FunctionNode>(node));
    }
    // NODE_ARG belongs only to a function's argument list, read by
    // emit_arguments; any other kind is not a record of the tree.
    VELK_ASSERT(0);
    return false;
}

ExeBuilder *generate_code(AST *ast, BPAlloc *builder_alloc, BPAlloc *promise_alloc, Error *error)
{
    ExeBuilder *exeb = ExeBuilder_New(builder_alloc);
    if (exeb == nullptr) {
        Error_Report(error, true, "No memory");
        return nullptr;
    }
    Codegen cg = {exeb, error, StackBudget_Start(), promise_alloc};
    if (!emit_instr_for_node(&cg, ast->root, nullptr)) return nullptr;
    VELK_ASSERT(ast->src != NULL);
    if (!append_int(&cg, RETURN, 0, ast->src->size, 0)) return nullptr;
    return exeb;
}

}  // namespace velk_internal

using namespace velk_internal;

namespace velk {

Executable *compile(AST *ast, BPAlloc *alloc, Error *error)
{
    VELK_ASSERT(ast != NULL);
    VELK_ASSERT(error != NULL);
    BPAlloc *own = nullptr;
    if (alloc == nullptr) {
        own = alloc = BPAlloc_Init(-1);
        if (alloc == nullptr) {
            Error_Report(error, true, "No memory");
            return nullptr;
        }
    }
    ExeBuilder *exeb = generate_code(ast, alloc, alloc, error);
    Executable *exe = exeb != nullptr ? ExeBuilder_Finalize(exeb, error) : nullptr;
    if (exe != nullptr) Executable_SetSource(exe, ast->src);
    if (own != nullptr) BPAlloc_Free(own);
    return exe;
}

}  // namespace velk
