// Statement code generation and the entry point compile. Control flow becomes
// jumps to instruction indexes; a target not reached yet is handed to the
// builder as a promise, resolved with the instruction count once it is.
#include "compiler/codegen.h"
#include "compiler/compile.h"
#include "utils/assert.h"

namespace {

// Jump targets are instruction indexes stored in an 8-byte int operand slot,
// so every jump promise carries a 64-bit integer.
constexpr int JUMP_PROMISE_SIZE = sizeof(int64_t);

// A new jump promise in the builder's arena, where it lives exactly as long
// as the subscriptions made on it; null after reporting.
Promise *new_jump_promise(ExeBuilder *exeb, Error *error)
{
    Promise *promise = Promise_New(ExeBuilder_GetAlloc(exeb), JUMP_PROMISE_SIZE);
    if (promise == NULL) Error_Report(error, true, "No memory");
    return promise;
}

// Resolves promise with the index of the next instruction to be appended.
void resolve_here(ExeBuilder *exeb, Promise *promise)
{
    int64_t index = ExeBuilder_InstrCount(exeb);
    Promise_Resolve(promise, &index, JUMP_PROMISE_SIZE);
}

// A statement in a block, branch or loop body; an expression statement's
// value is popped, with a zero-length span at the statement's start.
bool emit_statement(ExeBuilder *exeb, Node *stmt, Promise *break_promise, Error *error)
{
    if (!emit_instr_for_node(exeb, stmt, break_promise, error)) return false;
    if (stmt->kind != NODE_EXPR) return true;
    return append_int(exeb, error, POP, 1, stmt->offset, 0);
}

// ---------------------------------------------------------------------------
// Blocks and conditionals

// block -> "{" statement* "}"
bool emit_block(ExeBuilder *exeb, CompoundNode *block, Promise *break_promise, Error *error)
{
    for (Node *stmt = block->head; stmt != NULL; stmt = stmt->next)
        if (!emit_statement(exeb, stmt, break_promise, error)) return false;
    return true;
}

// if_stmt -> "if" expression ":" statement
//   condition; JUMPIFNOTANDPOP end; true branch; end:
bool emit_if(ExeBuilder *exeb, IfElseNode *ifelse, Promise *break_promise, Error *error)
{
    Node *self = &ifelse->base;
    if (!emit_instr_for_node(exeb, ifelse->condition, break_promise, error)) return false;
    Promise *end = new_jump_promise(exeb, error);
    if (end == NULL) return false;
    if (!append_promise(exeb, error, JUMPIFNOTANDPOP, end, self->offset, self->length))
        return false;
    if (!emit_statement(exeb, ifelse->true_branch, break_promise, error)) return false;
    resolve_here(exeb, end);
    Promise_Free(end);
    return true;
}

// if_stmt -> "if" expression ":" statement "else" statement
//   condition; JUMPIFNOTANDPOP else; true branch; JUMP end;
//   else: false branch; end:
bool emit_ifelse(ExeBuilder *exeb, IfElseNode *ifelse, Promise *break_promise, Error *error)
{
    Node *self = &ifelse->base;
    if (!emit_instr_for_node(exeb, ifelse->condition, break_promise, error)) return false;
    Promise *otherwise = new_jump_promise(exeb, error);
    if (otherwise == NULL) return false;
    Promise *end = new_jump_promise(exeb, error);
    if (end == NULL) return false;
    if (!append_promise(exeb, error, JUMPIFNOTANDPOP, otherwise, self->offset, self->length))
        return false;
    if (!emit_statement(exeb, ifelse->true_branch, break_promise, error)) return false;
    if (!append_promise(exeb, error, JUMP, end, self->offset, self->length)) return false;
    resolve_here(exeb, otherwise);
    if (!emit_statement(exeb, ifelse->false_branch, break_promise, error)) return false;
    resolve_here(exeb, end);
    Promise_Free(otherwise);
    Promise_Free(end);
    return true;
}

// ---------------------------------------------------------------------------
// Loops

// while_stmt -> "while" expression ":" statement
//   start: condition; JUMPIFNOTANDPOP exit; body; JUMP start; exit:
bool emit_while(ExeBuilder *exeb, WhileNode *loop, Promise *break_promise, Error *error)
{
    Promise *start = new_jump_promise(exeb, error);
    if (start == NULL) return false;
    Promise *exit = new_jump_promise(exeb, error);
    if (exit == NULL) return false;
    resolve_here(exeb, start);
    Node *cond = loop->condition;
    if (!emit_instr_for_node(exeb, cond, break_promise, error)) return false;
    if (!append_promise(exeb, error, JUMPIFNOTANDPOP, exit, cond->offset, cond->length))
        return false;
    if (!emit_statement(exeb, loop->body, exit, error)) return false;
    Node *self = &loop->base;
    if (!append_promise(exeb, error, JUMP, start, self->offset, self->length)) return false;
    resolve_here(exeb, exit);
    Promise_Free(start);
    Promise_Free(exit);
    return true;
}

// dowhile_stmt -> "do" statement "while" expression ";"
//   start: body; condition; JUMPIFANDPOP start; exit:
// The start is known when the back edge is appended, so it is a plain int.
bool emit_dowhile(ExeBuilder *exeb, DoWhileNode *loop, Promise *break_promise, Error *error)
{
    Promise *exit = new_jump_promise(exeb, error);
    if (exit == NULL) return false;
    int start = ExeBuilder_InstrCount(exeb);
    if (!emit_statement(exeb, loop->body, exit, error)) return false;
    Node *cond = loop->condition;
    if (!emit_instr_for_node(exeb, cond, break_promise, error)) return false;
    if (!append_int(exeb, error, JUMPIFANDPOP, start, cond->offset, cond->length)) return false;
    resolve_here(exeb, exit);
    Promise_Free(exit);
    return true;
}

// break_stmt -> "break" ";"   (jumps past the innermost loop only)
bool emit_break(ExeBuilder *exeb, BreakNode *brk, Promise *break_promise, Error *error)
{
    if (break_promise == NULL) {
        Error_Report(error, false, "Break not inside a loop");
        return false;
    }
    return append_promise(exeb, error, JUMP, break_promise, brk->base.offset, brk->base.length);
}

// ---------------------------------------------------------------------------
// Functions

// return_stmt -> "return" expression ";"   (a tuple returns each of its leaves)
// Never inlined, so that the value buffer stays out of the dispatcher's frame.
[[gnu::noinline]] bool emit_return(ExeBuilder *exeb, ReturnNode *ret, Promise *break_promise,
                                   Error *error)
{
    Node *values[MAX_TUPLE_LEAVES];
    int count = 0;
    if (!flatten_tuple_tree(ret->val, values, MAX_TUPLE_LEAVES, &count, error)) return false;
    for (int i = 0; i < count; i++)
        if (!emit_instr_for_node(exeb, values[i], break_promise, error)) return false;
    return append_int(exeb, error, RETURN, count, ret->base.offset, ret->base.length);
}

// The head of a function definition: the function value is made, bound to
// its name and popped, and the body that follows is jumped over.
bool emit_function_head(ExeBuilder *exeb, FunctionNode *func, Promise *body, Promise *after,
                        Error *error)
{
    Node *self = &func->base;
    Operand ops[2];
    ops[0].type = OPTP_PROMISE;
    ops[0].as_promise = body;
    ops[1].type = OPTP_INT;
    ops[1].as_int = func->argc;
    return ExeBuilder_Append(exeb, error, PUSHFUN, ops, 2, self->offset, self->length) &&
           append_string(exeb, error, ASS, func->name, self->offset, self->length) &&
           append_int(exeb, error, POP, 1, self->offset, self->length) &&
           append_promise(exeb, error, JUMP, after, self->offset, self->length);
}

// The arguments arrive on the stack with the first one on top, so they are
// bound in argv order: the last declared argument first.
bool emit_arguments(ExeBuilder *exeb, FunctionNode *func, Error *error)
{
    if (func->argv != NULL) VELK_ASSERT(func->argv->kind == NODE_ARG);
    for (ArgumentNode *arg = record_as<ArgumentNode>(func->argv); arg != NULL;
         arg = record_as<ArgumentNode>(arg->base.next)) {
        if (arg->base.next != NULL) VELK_ASSERT(arg->base.next->kind == NODE_ARG);
        Node *self = &arg->base;
        if (!append_string(exeb, error, ASS, arg->name, self->offset, self->length)) return false;
        if (!append_int(exeb, error, POP, 1, self->offset, self->length)) return false;
    }
    return true;
}

// The body of a function, which starts outside every loop, and its closing
// RETURN 0 for running off its end.
bool emit_function_body(ExeBuilder *exeb, Node *body, Error *error)
{
    if (!emit_instr_for_node(exeb, body, NULL, error)) return false;
    if (body->kind == NODE_EXPR && !append_int(exeb, error, POP, 1, body->offset + body->length, 0))
        return false;
    return append_int(exeb, error, RETURN, 0, body->offset, 0);
}

// function_def -> "fun" identifier "(" [identifier ("," identifier)*] ")" statement
//   PUSHFUN body argc; ASS name; POP 1; JUMP after;
//   body: argument bindings; body statement; RETURN 0; after:
bool emit_function(ExeBuilder *exeb, FunctionNode *func, Error *error)
{
    Promise *body = new_jump_promise(exeb, error);
    if (body == NULL) return false;
    Promise *after = new_jump_promise(exeb, error);
    if (after == NULL) return false;
    if (!emit_function_head(exeb, func, body, after, error)) return false;
    resolve_here(exeb, body);
    if (!emit_arguments(exeb, func, error)) return false;
    if (!emit_function_body(exeb, func->body, error)) return false;
    resolve_here(exeb, after);
    Promise_Free(body);
    Promise_Free(after);
    return true;
}

// Builds the executable of ast in alloc; null after reporting.
Executable *compile_in(AST *ast, BPAlloc *alloc, Error *error)
{
    ExeBuilder *exeb = ExeBuilder_New(alloc);
    if (exeb == NULL) {
        Error_Report(error, true, "No memory");
        return NULL;
    }
    if (!emit_instr_for_node(exeb, ast->root, NULL, error)) return NULL;
    if (!append_int(exeb, error, RETURN, 0, Source_GetSize(ast->src), 0)) return NULL;
    Executable *exe = ExeBuilder_Finalize(exeb, error);
    if (exe != NULL) Executable_SetSource(exe, ast->src);
    return exe;
}

}  // namespace

bool emit_instr_for_node(ExeBuilder *exeb, Node *node, Promise *break_promise, Error *error)
{
    VELK_ASSERT(node != NULL);
    switch (node->kind) {
        case NODE_EXPR:
            return emit_instr_for_expr(exeb, record_as<ExprNode>(node), break_promise, error);
        case NODE_COMP:
            return emit_block(exeb, record_as<CompoundNode>(node), break_promise, error);
        case NODE_IFELSE: {
            IfElseNode *ifelse = record_as<IfElseNode>(node);
            if (ifelse->false_branch == NULL) return emit_if(exeb, ifelse, break_promise, error);
            return emit_ifelse(exeb, ifelse, break_promise, error);
        }
        case NODE_WHILE:
            return emit_while(exeb, record_as<WhileNode>(node), break_promise, error);
        case NODE_DOWHILE:
            return emit_dowhile(exeb, record_as<DoWhileNode>(node), break_promise, error);
        case NODE_BREAK:
            return emit_break(exeb, record_as<BreakNode>(node), break_promise, error);
        case NODE_RETURN:
            return emit_return(exeb, record_as<ReturnNode>(node), break_promise, error);
        case NODE_FUNC:
            return emit_function(exeb, record_as<FunctionNode>(node), error);
    }
    // NODE_ARG belongs only to a function's argument list, read by
    // emit_arguments; any other kind is not a record of the tree.
    VELK_ASSERT(0);
    return false;
}

Executable *compile(AST *ast, BPAlloc *alloc, Error *error)
{
    VELK_ASSERT(ast != NULL);
    VELK_ASSERT(error != NULL);
    BPAlloc *own = NULL;
    if (alloc == NULL) {
        own = alloc = BPAlloc_Init(-1);
        if (alloc == NULL) {
            Error_Report(error, true, "No memory");
            return NULL;
        }
    }
    Executable *exe = compile_in(ast, alloc, error);
    if (own != NULL) BPAlloc_Free(own);
    return exe;
}
