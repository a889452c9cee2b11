// Expression code generation: every expression kind maps to a fixed sequence
// of stack-machine instructions that computes the operands first and then
// applies the operation.
#include "velk/compiler/chain_buffer.h"
#include "velk/compiler/codegen.h"
#include "velk/compiler/operators.h"
#include "velk/compiler/parse.h"
#include "velk/utils/assert.h"

namespace velk_internal {
using namespace velk;

namespace {

// Opcode of each operator expression kind, indexed by kind - EXPR_POS.
struct OperatorOpcodes {
    int of[EXPR_NOT - EXPR_POS + 1];
};

constexpr OperatorOpcodes make_operator_opcodes()
{
    OperatorOpcodes t{};
    for (int &opcode : t.of) opcode = NO_OPCODE;
    for (const OperatorRow &op : operator_rows)
        if (op.opcode != NO_OPCODE) t.of[op.kind - EXPR_POS] = op.opcode;
    return t;
}

constexpr OperatorOpcodes operator_opcodes = make_operator_opcodes();

constexpr bool every_operator_kind_has_an_opcode()
{
    for (int opcode : operator_opcodes.of)
        if (opcode == NO_OPCODE) return false;
    return true;
}
static_assert(every_operator_kind_has_an_opcode(), "one opcode for every operator kind");

// Links of one chain kept in the frame before the chain takes a heap block.
constexpr int INLINE_CHAIN_LINKS = 8;

// A string literal, measured up to its first NUL, which the literal may
// hold. Out of line, so that the registers kept across the measuring are
// saved by this path alone.
[[gnu::noinline]] bool emit_string_leaf(Codegen *cg, StringExprNode *str)
{
    Node *node = &str->base.base;
    return append_string(cg, PUSHSTR, str->val, node->offset, node->length);
}

// A leaf expression (a literal or a name) appended as its one instruction:
// 1 when appended, 0 after a report, -1 when expr is no leaf. Always
// inlined, so that emit_child appends the commonest records without a
// further call.
[[gnu::always_inline]] inline int emit_leaf(Codegen *cg, ExprNode *expr)
{
    Node *node = &expr->base;
    switch (expr->kind) {
        case EXPR_INT:
            return append_int(cg, PUSHINT, record_as<IntExprNode>(node)->val, node->offset,
                              node->length);
        case EXPR_FLOAT:
            return ExeBuilder_AppendFloat(cg->exeb, cg->error, PUSHFLT,
                                          record_as<FloatExprNode>(node)->val, node->offset,
                                          node->length);
        case EXPR_STRING:
            return emit_string_leaf(cg, record_as<StringExprNode>(node));
        case EXPR_IDENT:
            return append_name(cg, PUSHVAR, record_as<IdentExprNode>(node));
        case EXPR_NONE:
            return append_plain(cg, PUSHNNE, node->offset, node->length);
        case EXPR_TRUE:
            return append_plain(cg, PUSHTRU, node->offset, node->length);
        case EXPR_FALSE:
            return append_plain(cg, PUSHFLS, node->offset, node->length);
        default:
            return -1;
    }
}

// ---------------------------------------------------------------------------
// Chains

bool is_binary_kind(int kind)
{
    return kind >= EXPR_ADD && kind <= EXPR_OR;
}

// The record a chain continues down into from node: the left operand of a
// binary operator, the callee of a call, the container of a selection; null
// when node is no link of a chain.
Node *chain_base(Node *node)
{
    if (node->kind != NODE_EXPR) return nullptr;
    int kind = record_as<ExprNode>(node)->kind;
    if (is_binary_kind(kind)) return record_as<OperExprNode>(node)->head;
    if (kind == EXPR_CALL) return record_as<CallExprNode>(node)->func;
    if (kind == EXPR_SELECT) return record_as<IndexSelectionExprNode>(node)->container;
    return nullptr;
}

// What a link appends before the chain below it: a call's arguments, in
// argv order (the last one written first).
bool emit_link_prefix(Codegen *cg, Node *link, Promise *break_promise)
{
    if (record_as<ExprNode>(link)->kind != EXPR_CALL) return true;
    for (Node *arg = record_as<CallExprNode>(link)->argv; arg != nullptr; arg = arg->next)
        if (!emit_child(cg, arg, break_promise)) return false;
    return true;
}

// What a link appends after the chain below it: a binary operator's right
// operand and its opcode, a selection's index and select_op, a call's CALL.
[[gnu::always_inline]] inline bool emit_link_suffix(Codegen *cg, Node *link, int select_op,
                                                    int returns, Promise *break_promise)
{
    int kind = record_as<ExprNode>(link)->kind;
    if (kind == EXPR_CALL) {
        return ExeBuilder_AppendInts(cg->exeb, cg->error, CALL, 2,
                                     record_as<CallExprNode>(link)->argc, returns, link->offset,
                                     link->length);
    }
    if (kind == EXPR_SELECT) {
        if (!emit_child(cg, record_as<IndexSelectionExprNode>(link)->index, break_promise))
            return false;
        return append_plain(cg, select_op, link->offset, link->length);
    }
    for (Node *operand = record_as<OperExprNode>(link)->head->next; operand != nullptr;
         operand = operand->next)
        if (!emit_child(cg, operand, break_promise)) return false;
    return append_plain(cg, operator_opcodes.of[kind - EXPR_POS], link->offset, link->length);
}

// A chain of two links or more, from its top record down its left spine, in
// a loop: the spine's links wait in a buffer while the record at its foot
// is emitted, and then append their own parts from the bottom up. Never
// inlined, so that the buffer stays out of the frames of single links.
using Spine = ChainBuffer<Node *, INLINE_CHAIN_LINKS>;

bool emit_spine(Codegen *cg, Spine *spine, Node *top, int select_op, int returns,
                Promise *break_promise)
{
    // The links go into the frame's buffer as they are found; only a chain
    // longer than it is counted to the end, for one heap block of its length.
    Node *foot = top;
    for (; chain_base(foot) != nullptr && spine->count < spine->capacity; foot = chain_base(foot))
        spine->items[spine->count++] = foot;
    if (chain_base(foot) != nullptr) {
        int links = spine->count;
        for (Node *rest = foot; chain_base(rest) != nullptr; rest = chain_base(rest)) links++;
        if (!spine->Reserve(links)) {
            Error_ReportAt(cg->error, true, top->offset, span_length(top), "No memory");
            return false;
        }
        for (; chain_base(foot) != nullptr; foot = chain_base(foot))
            spine->items[spine->count++] = foot;
    }
    for (int i = 0; i < spine->count; i++)
        if (!emit_link_prefix(cg, spine->items[i], break_promise)) return false;
    if (!emit_child(cg, foot, break_promise)) return false;
    for (int i = spine->count - 1; i >= 0; i--)
        if (!emit_link_suffix(cg, spine->items[i], i == 0 ? select_op : SELECT,
                              i == 0 ? returns : 1, break_promise))
            return false;
    return true;
}

[[gnu::noinline]] bool emit_long_chain(Codegen *cg, Node *top, int select_op, int returns,
                                       Promise *break_promise)
{
    Spine spine;
    bool ok = emit_spine(cg, &spine, top, select_op, returns, break_promise);
    spine.Release();
    return ok;
}

// The links of a chain from top down, base being the record below top. One
// or two links, the most frequent chains (`f(x)`, `o.m(x)`, `a + b + c`),
// are emitted without the buffer of a longer chain.
[[gnu::always_inline]] inline bool emit_links(Codegen *cg, Node *top, Node *base, int select_op,
                                              int returns, Promise *break_promise)
{
    Node *below = chain_base(base);
    if (below == nullptr)
        return emit_link_prefix(cg, top, break_promise) && emit_child(cg, base, break_promise) &&
               emit_link_suffix(cg, top, select_op, returns, break_promise);
    if (chain_base(below) == nullptr)
        return emit_link_prefix(cg, top, break_promise) &&
               emit_link_prefix(cg, base, break_promise) && emit_child(cg, below, break_promise) &&
               emit_link_suffix(cg, base, SELECT, 1, break_promise) &&
               emit_link_suffix(cg, top, select_op, returns, break_promise);
    return emit_long_chain(cg, top, select_op, returns, break_promise);
}

// A chain of binary operators, calls and selections (top is a link). The
// instructions are those of a recursive walk, in the same order; only real
// nesting (operands, arguments, indexes) recurses. The top link selects
// with select_op and calls for `returns` results; the links below it select
// with SELECT and call for one.
[[gnu::noinline]] bool emit_chain(Codegen *cg, Node *top, int select_op, int returns,
                                  Promise *break_promise)
{
    if (too_deep(cg, top)) return false;
    Node *base = chain_base(top);
    VELK_ASSERT(base != NULL);
    return emit_links(cg, top, base, select_op, returns, break_promise);
}

// A binary operator, the most frequent link, on its own short path: a left
// operand that is no link itself needs no chain walk.
[[gnu::noinline]] bool emit_binary(Codegen *cg, OperExprNode *oper, Promise *break_promise)
{
    Node *self = &oper->base.base;
    if (too_deep(cg, self)) return false;
    Node *left = oper->head;
    VELK_ASSERT(left != NULL);
    if (chain_base(left) != nullptr) return emit_links(cg, self, left, SELECT, 1, break_promise);
    if (!emit_child(cg, left, break_promise)) return false;
    for (Node *operand = left->next; operand != nullptr; operand = operand->next)
        if (!emit_child(cg, operand, break_promise)) return false;
    return append_plain(cg, operator_opcodes.of[oper->base.kind - EXPR_POS], self->offset,
                        self->length);
}

// ---------------------------------------------------------------------------
// Operators, literals and containers

// A prefix operator: the operand, then the operator.
[[gnu::noinline]] bool emit_unary(Codegen *cg, OperExprNode *oper, Promise *break_promise)
{
    if (too_deep(cg, &oper->base.base)) return false;
    for (Node *operand = oper->head; operand != nullptr; operand = operand->next)
        if (!emit_child(cg, operand, break_promise)) return false;
    Node *self = &oper->base.base;
    return append_plain(cg, exprkind_to_opcode(oper->base.kind), self->offset, self->length);
}

// PUSHLST n, then for item i: PUSHINT i, the item, INSERT.
[[gnu::noinline]] bool emit_list(Codegen *cg, ListExprNode *list, Promise *break_promise)
{
    Node *self = &list->base.base;
    if (too_deep(cg, self)) return false;
    if (!append_int(cg, PUSHLST, list->itemc, self->offset, self->length)) return false;
    int64_t i = 0;
    for (Node *item = list->items; item != nullptr; item = item->next, i++) {
        if (!append_int(cg, PUSHINT, i, item->offset, item->length)) return false;
        if (!emit_child(cg, item, break_promise)) return false;
        if (!append_plain(cg, INSERT, item->offset, item->length)) return false;
    }
    return true;
}

// PUSHMAP n, then for every pair: the key, the value, INSERT.
[[gnu::noinline]] bool emit_map(Codegen *cg, MapExprNode *map, Promise *break_promise)
{
    Node *self = &map->base.base;
    if (too_deep(cg, self)) return false;
    if (!append_int(cg, PUSHMAP, map->itemc, self->offset, self->length)) return false;
    Node *key = map->keys;
    for (Node *value = map->items; value != nullptr; value = value->next, key = key->next) {
        if (!emit_child(cg, key, break_promise)) return false;
        if (!emit_child(cg, value, break_promise)) return false;
        if (!append_plain(cg, INSERT, value->offset, value->length)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Assignment

// Stores the value on top of the stack into one target: ASS for a name; for
// a selection its container and index, then INSERT2.
bool emit_store(Codegen *cg, Node *target, Promise *break_promise)
{
    if (target->kind == NODE_EXPR) {
        ExprNode *expr = record_as<ExprNode>(target);
        if (expr->kind == EXPR_IDENT) return append_name(cg, ASS, record_as<IdentExprNode>(target));
        if (expr->kind == EXPR_SELECT) return emit_chain(cg, target, INSERT2, 1, break_promise);
    }
    REPORT_AT_NODE(cg, target, "Assigning to something that it can't be assigned to");
    return false;
}

// The value of an assignment to count targets: any expression for one
// target; for several, only a call can yield that many values.
bool emit_assigned_value(Codegen *cg, Node *value, int count, Promise *break_promise)
{
    if (count == 1) return emit_child(cg, value, break_promise);
    if (value->kind != NODE_EXPR || record_as<ExprNode>(value)->kind != EXPR_CALL) {
        REPORT_AT_NODE(cg, value, "Assigning to %d variables only 1 value", count);
        return false;
    }
    return emit_instr_for_funccall(cg, record_as<CallExprNode>(value), break_promise, count);
}

// targets "=" value with a tuple of targets: the value, then the stores from
// the rightmost target back to the first, with a POP between two stores
// (each store leaves the value on the stack). Never inlined, so that the
// target buffer stays out of the frames of single assignments, which nest
// as deep as the tree.
[[gnu::noinline]] bool emit_tuple_assignment(Codegen *cg, OperExprNode *ass, Promise *break_promise)
{
    Node *targets[MAX_TUPLE_LEAVES];
    int count = 0;
    Node *target = ass->head;
    if (!flatten_tuple_tree(target, targets, MAX_TUPLE_LEAVES, &count, cg->error)) return false;
    VELK_ASSERT(count > 0);
    if (!emit_assigned_value(cg, target->next, count, break_promise)) return false;
    int offset = ass->base.base.offset;
    for (int i = count - 1; i >= 0; i--) {
        if (!emit_store(cg, targets[i], break_promise)) return false;
        if (i > 0 && !append_int(cg, POP, 1, offset, 0)) return false;
    }
    return true;
}

// assignment -> targets "=" value, where targets is one expression or a tuple.
[[gnu::noinline]] bool emit_assignment(Codegen *cg, OperExprNode *ass, Promise *break_promise)
{
    if (too_deep(cg, &ass->base.base)) return false;
    Node *target = ass->head;
    if (is_pair(target)) return emit_tuple_assignment(cg, ass, break_promise);
    if (!emit_assigned_value(cg, target->next, 1, break_promise)) return false;
    return emit_store(cg, target, break_promise);
}

// Tuples are taken apart only by assignment and return, which flatten them
// instead of emitting the pair record.
[[gnu::noinline]] bool report_stray_tuple(Codegen *cg, Node *node)
{
    if (too_deep(cg, node)) return false;
    REPORT_AT_NODE(cg, node, "Tuple outside of assignment or return statement");
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers

int exprkind_to_opcode(int kind)
{
    if (kind < EXPR_POS || kind > EXPR_NOT) VELK_ASSERT(0);
    return operator_opcodes.of[kind - EXPR_POS];
}

bool flatten_tuple_tree(Node *node, Node **buffer, int capacity, int *count, Error *error)
{
    // Leaves fill the buffer from the front; the right-hand subtrees still to
    // be taken apart wait at its back, the next one at buffer[capacity -
    // pending]. Each of them holds one leaf at least, so the leaves cannot
    // fit once the two ends would meet.
    Node *tuple = node;
    int pending = 0;
    for (;;) {
        while (is_pair(node) && *count + pending + 2 <= capacity) {
            Node *left = record_as<OperExprNode>(node)->head;
            buffer[capacity - 1 - pending++] = left->next;
            node = left;
        }
        if (is_pair(node) || *count + pending >= capacity) {
            Error_ReportAt(error, false, tuple->offset, span_length(tuple),
                           "Static buffer is too small");
            return false;
        }
        buffer[(*count)++] = node;
        if (pending == 0) return true;
        node = buffer[capacity - pending--];
    }
}

// call -> callee "(" arguments ")": the arguments in argv order (the last one
// written first), the callee, then CALL argc returns.
bool emit_instr_for_funccall(Codegen *cg, CallExprNode *call, Promise *break_promise, int returns)
{
    return emit_chain(cg, &call->base.base, SELECT, returns, break_promise);
}

bool emit_child(Codegen *cg, Node *node, Promise *break_promise)
{
    VELK_ASSERT(node != NULL);
    if (node->kind != NODE_EXPR) return emit_instr_for_node(cg, node, break_promise);
    int leaf = emit_leaf(cg, record_as<ExprNode>(node));
    if (leaf >= 0) return leaf == 1;
    return emit_instr_for_expr(cg, record_as<ExprNode>(node), break_promise);
}

void report_stack_exhausted(Codegen *cg, const Node *node)
{
    Error_ReportAt(cg->error, false, node->offset, span_length(node),
                   "Source nesting is too deep (the limit is %d levels)", MAX_TREE_DEPTH);
}

bool emit_instr_for_expr(Codegen *cg, ExprNode *expr, Promise *break_promise)
{
    Node *node = &expr->base;
    if (is_binary_kind(expr->kind))
        return emit_binary(cg, record_as<OperExprNode>(node), break_promise);
    switch (expr->kind) {
        case EXPR_POS:
        case EXPR_NEG:
        case EXPR_NOT:
            return emit_unary(cg, record_as<OperExprNode>(node), break_promise);
        case EXPR_ASS:
            return emit_assignment(cg, record_as<OperExprNode>(node), break_promise);
        case EXPR_INT:
        case EXPR_FLOAT:
        case EXPR_STRING:
        case EXPR_IDENT:
        case EXPR_NONE:
        case EXPR_TRUE:
        case EXPR_FALSE:
            // Only a statement or the root reaches here with a leaf.
            return emit_child(cg, node, break_promise);
        case EXPR_LIST:
            return emit_list(cg, record_as<ListExprNode>(node), break_promise);
        case EXPR_MAP:
            return emit_map(cg, record_as<MapExprNode>(node), break_promise);
        case EXPR_SELECT:
        case EXPR_CALL:
            return emit_chain(cg, node, SELECT, 1, break_promise);
        case EXPR_PAIR:
            return report_stray_tuple(cg, node);
    }
    VELK_ASSERT(0);
    return false;
}

}  // namespace velk_internal
