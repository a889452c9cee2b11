// Expression code generation: every expression kind maps to a fixed sequence
// of stack-machine instructions that computes the operands first and then
// applies the operation.
#include "compiler/codegen.h"
#include "utils/assert.h"

namespace {

// Opcode of each operator expression kind, indexed by kind - EXPR_POS. The
// opcode numbering follows the instruction table, not ExprKind (LEQ and GRT
// swap places there), so the pairing is written out once here.
constexpr int operator_opcodes[] = {
    POS,  // EXPR_POS
    NEG,  // EXPR_NEG
    ADD,  // EXPR_ADD
    SUB,  // EXPR_SUB
    MUL,  // EXPR_MUL
    DIV,  // EXPR_DIV
    EQL,  // EXPR_EQL
    NQL,  // EXPR_NQL
    LSS,  // EXPR_LSS
    LEQ,  // EXPR_LEQ
    GRT,  // EXPR_GRT
    GEQ,  // EXPR_GEQ
    AND,  // EXPR_AND
    OR,   // EXPR_OR
    NOT,  // EXPR_NOT
};
static_assert(sizeof(operator_opcodes) / sizeof(operator_opcodes[0]) == EXPR_NOT - EXPR_POS + 1,
              "one opcode for every operator kind");

// ---------------------------------------------------------------------------
// Operators, literals and containers

// Operands in list order (left before right), then the operator.
bool emit_operator(ExeBuilder *exeb, OperExprNode *oper, Promise *break_promise, Error *error)
{
    for (Node *operand = oper->head; operand != NULL; operand = operand->next)
        if (!emit_instr_for_node(exeb, operand, break_promise, error)) return false;
    Node *self = &oper->base.base;
    return append_plain(exeb, error, exprkind_to_opcode(oper->base.kind), self->offset,
                        self->length);
}

// PUSHLST n, then for item i: PUSHINT i, the item, INSERT.
bool emit_list(ExeBuilder *exeb, ListExprNode *list, Promise *break_promise, Error *error)
{
    Node *self = &list->base.base;
    if (!append_int(exeb, error, PUSHLST, list->itemc, self->offset, self->length)) return false;
    int64_t i = 0;
    for (Node *item = list->items; item != NULL; item = item->next, i++) {
        if (!append_int(exeb, error, PUSHINT, i, item->offset, item->length)) return false;
        if (!emit_instr_for_node(exeb, item, break_promise, error)) return false;
        if (!append_plain(exeb, error, INSERT, item->offset, item->length)) return false;
    }
    return true;
}

// PUSHMAP n, then for every pair: the key, the value, INSERT.
bool emit_map(ExeBuilder *exeb, MapExprNode *map, Promise *break_promise, Error *error)
{
    Node *self = &map->base.base;
    if (!append_int(exeb, error, PUSHMAP, map->itemc, self->offset, self->length)) return false;
    Node *key = map->keys;
    for (Node *value = map->items; value != NULL; value = value->next, key = key->next) {
        if (!emit_instr_for_node(exeb, key, break_promise, error)) return false;
        if (!emit_instr_for_node(exeb, value, break_promise, error)) return false;
        if (!append_plain(exeb, error, INSERT, value->offset, value->length)) return false;
    }
    return true;
}

// The container, then the index, then op: SELECT to read, INSERT2 to store.
bool emit_selection(ExeBuilder *exeb, IndexSelectionExprNode *sel, int op, Promise *break_promise,
                    Error *error)
{
    if (!emit_instr_for_node(exeb, sel->container, break_promise, error)) return false;
    if (!emit_instr_for_node(exeb, sel->index, break_promise, error)) return false;
    Node *self = &sel->base.base;
    return append_plain(exeb, error, op, self->offset, self->length);
}

// ---------------------------------------------------------------------------
// Assignment

// Stores the value on top of the stack into one target.
bool emit_store(ExeBuilder *exeb, Node *target, Promise *break_promise, Error *error)
{
    if (target->kind == NODE_EXPR) {
        ExprNode *expr = record_as<ExprNode>(target);
        if (expr->kind == EXPR_IDENT)
            return append_string(exeb, error, ASS, record_as<IdentExprNode>(target)->val,
                                 target->offset, target->length);
        if (expr->kind == EXPR_SELECT)
            return emit_selection(exeb, record_as<IndexSelectionExprNode>(target), INSERT2,
                                  break_promise, error);
    }
    Error_Report(error, false, "Assigning to something that it can't be assigned to");
    return false;
}

// The value of an assignment to count targets: any expression for one
// target; for several, only a call can yield that many values.
bool emit_assigned_value(ExeBuilder *exeb, Node *value, int count, Promise *break_promise,
                         Error *error)
{
    if (count == 1) return emit_instr_for_node(exeb, value, break_promise, error);
    if (value->kind != NODE_EXPR || record_as<ExprNode>(value)->kind != EXPR_CALL) {
        Error_Report(error, false, "Assigning to %d variables only 1 value", count);
        return false;
    }
    return emit_instr_for_funccall(exeb, record_as<CallExprNode>(value), break_promise, count,
                                   error);
}

// assignment -> targets "=" value, where targets is one expression or a tuple.
// The value, then the stores from the rightmost target back to the first,
// with a POP between two stores: each store leaves the value on the stack.
// Never inlined, so that the target buffer stays out of the dispatcher's
// frame, which every level of every expression pays for.
[[gnu::noinline]] bool emit_assignment(ExeBuilder *exeb, OperExprNode *ass, Promise *break_promise,
                                       Error *error)
{
    Node *targets[MAX_TUPLE_LEAVES];
    int count = 0;
    Node *target = ass->head;
    if (!flatten_tuple_tree(target, targets, MAX_TUPLE_LEAVES, &count, error)) return false;
    VELK_ASSERT(count > 0);
    if (!emit_assigned_value(exeb, target->next, count, break_promise, error)) return false;
    int offset = ass->base.base.offset;
    for (int i = count - 1; i >= 0; i--) {
        if (!emit_store(exeb, targets[i], break_promise, error)) return false;
        if (i > 0 && !append_int(exeb, error, POP, 1, offset, 0)) return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers

int exprkind_to_opcode(int kind)
{
    if (kind < EXPR_POS || kind > EXPR_NOT) VELK_ASSERT(0);
    return operator_opcodes[kind - EXPR_POS];
}

bool flatten_tuple_tree(Node *node, Node **buffer, int capacity, int *count, Error *error)
{
    if (is_pair(node)) {
        Node *left = record_as<OperExprNode>(node)->head;
        return flatten_tuple_tree(left, buffer, capacity, count, error) &&
               flatten_tuple_tree(left->next, buffer, capacity, count, error);
    }
    if (*count >= capacity) {
        Error_Report(error, false, "Static buffer is too small");
        return false;
    }
    buffer[(*count)++] = node;
    return true;
}

// call -> callee "(" arguments ")": the arguments in argv order (the last one
// written first), the callee, then CALL argc returns.
bool emit_instr_for_funccall(ExeBuilder *exeb, CallExprNode *call, Promise *break_promise,
                             int returns, Error *error)
{
    for (Node *arg = call->argv; arg != NULL; arg = arg->next)
        if (!emit_instr_for_node(exeb, arg, break_promise, error)) return false;
    if (!emit_instr_for_node(exeb, call->func, break_promise, error)) return false;
    Operand ops[2];
    ops[0].type = OPTP_INT;
    ops[0].as_int = call->argc;
    ops[1].type = OPTP_INT;
    ops[1].as_int = returns;
    Node *self = &call->base.base;
    return ExeBuilder_Append(exeb, error, CALL, ops, 2, self->offset, self->length);
}

bool emit_instr_for_expr(ExeBuilder *exeb, ExprNode *expr, Promise *break_promise, Error *error)
{
    Node *node = &expr->base;
    // The fifteen operator kinds are the rows of operator_opcodes.
    if (expr->kind >= EXPR_POS && expr->kind <= EXPR_NOT)
        return emit_operator(exeb, record_as<OperExprNode>(node), break_promise, error);
    switch (expr->kind) {
        case EXPR_ASS:
            return emit_assignment(exeb, record_as<OperExprNode>(node), break_promise, error);
        case EXPR_INT:
            return append_int(exeb, error, PUSHINT, record_as<IntExprNode>(node)->val, node->offset,
                              node->length);
        case EXPR_FLOAT: {
            Operand op;
            op.type = OPTP_FLOAT;
            op.as_float = record_as<FloatExprNode>(node)->val;
            return ExeBuilder_Append(exeb, error, PUSHFLT, &op, 1, node->offset, node->length);
        }
        case EXPR_STRING:
            return append_string(exeb, error, PUSHSTR, record_as<StringExprNode>(node)->val,
                                 node->offset, node->length);
        case EXPR_IDENT:
            return append_string(exeb, error, PUSHVAR, record_as<IdentExprNode>(node)->val,
                                 node->offset, node->length);
        case EXPR_NONE:
            return append_plain(exeb, error, PUSHNNE, node->offset, node->length);
        case EXPR_TRUE:
            return append_plain(exeb, error, PUSHTRU, node->offset, node->length);
        case EXPR_FALSE:
            return append_plain(exeb, error, PUSHFLS, node->offset, node->length);
        case EXPR_LIST:
            return emit_list(exeb, record_as<ListExprNode>(node), break_promise, error);
        case EXPR_MAP:
            return emit_map(exeb, record_as<MapExprNode>(node), break_promise, error);
        case EXPR_SELECT:
            return emit_selection(exeb, record_as<IndexSelectionExprNode>(node), SELECT,
                                  break_promise, error);
        case EXPR_CALL:
            return emit_instr_for_funccall(exeb, record_as<CallExprNode>(node), break_promise, 1,
                                           error);
        case EXPR_PAIR:
            // Tuples are taken apart only by assignment and return, which
            // flatten them instead of emitting the pair record.
            Error_Report(error, false, "Tuple outside of assignment or return statement");
            return false;
    }
    VELK_ASSERT(0);
    return false;
}
