/*
 * Walks a parsed tree from its root and trips FUZZ_CHECK at a record that is out of shape.
 * FuzzCheckTree enters at check_node, which picks the children by statement kind and hands
 * expressions to check_expr; that one goes down through check_expr_chain, whose returned length is
 * held against the count stored in the parent. The text's size is passed down unchanged as the
 * bound for spans. Nothing is modified or remembered between calls.
 */
#pragma once
// Structural checks on a syntax tree made by parse: every record of a known
// kind, every span inside the text, every count equal to its chain's length,
// expressions only where expressions belong.
#include <cstring>

#include "velk/compiler/ast.h"
#include "fuzz_support.h"

using namespace velk;

namespace tree_check {

// Declared ahead because the walk is recursive: check_expr_chain and check_expr call each other,
// and so do check_statement and check_node.
void check_node(const Node *node, int size);
void check_expr(const Node *node, int size);

// Both ends of a span lie inside the text. The end may come before the
// start: an empty block has the span (0, 0), so a record that ends at one
// (`fun f() {}` further into the text) ends at offset 0.
inline void check_span(const Node *node, int size)
{
    // Added in 64 bits, so that a large offset plus a large length cannot overflow. A record at
    // offset 40 that ends at an empty block has length -40, which gives end 0 and passes.
    int64_t end = static_cast<int64_t>(node->offset) + node->length;
    FUZZ_CHECK(node->offset >= 0 && node->offset <= size);
    FUZZ_CHECK(end >= 0 && end <= size);
}

// Checks every expression of the chain at head and returns its length.
inline int check_expr_chain(const Node *head, int size)
{
    int count = 0;
    for (const Node *n = head; n != nullptr; n = n->next) {
        check_expr(n, size);
        count++;
    }
    return count;
}

// A stored text must have its terminator at val[len]; an empty one points to a zero byte and is
// not null. The pointer and the length are checked first because the second check reads through
// them.
inline void check_text(const char *val, int len)
{
    FUZZ_CHECK(val != nullptr && len >= 0);
    FUZZ_CHECK(val[len] == '\0');
}

inline void check_expr(const Node *node, int size)
{
    FUZZ_CHECK(node != nullptr);
    // Two kinds are in play: the node's own must be NODE_EXPR before the record may be read as an
    // ExprNode, whose kind then picks the case.
    FUZZ_CHECK(node->kind == NODE_EXPR);
    check_span(node, size);
    const ExprNode *expr = reinterpret_cast<const ExprNode *>(node);
    switch (expr->kind) {
        case EXPR_POS:
        case EXPR_NEG:
        case EXPR_NOT: {
            auto *op = reinterpret_cast<const OperExprNode *>(node);
            FUZZ_CHECK(op->count == 1);
            // The operands are visited by the call inside the condition, so FUZZ_CHECK must
            // evaluate its argument or the subtree goes unchecked.
            FUZZ_CHECK(check_expr_chain(op->head, size) == 1);
            break;
        }
        case EXPR_ADD:
        case EXPR_SUB:
        case EXPR_MUL:
        case EXPR_DIV:
        case EXPR_EQL:
        case EXPR_NQL:
        case EXPR_LSS:
        case EXPR_LEQ:
        case EXPR_GRT:
        case EXPR_GEQ:
        case EXPR_AND:
        case EXPR_OR:
        case EXPR_ASS:
        case EXPR_PAIR: {
            auto *op = reinterpret_cast<const OperExprNode *>(node);
            // The stored count and the chain are checked apart: a count of 2 over a chain of 3
            // passes here and fails on the next line.
            FUZZ_CHECK(op->count == 2);
            FUZZ_CHECK(check_expr_chain(op->head, size) == 2);
            break;
        }
        case EXPR_INT:
        case EXPR_FLOAT:
        case EXPR_NONE:
        case EXPR_TRUE:
        case EXPR_FALSE:
            break;
        case EXPR_STRING: {
            auto *s = reinterpret_cast<const StringExprNode *>(node);
            check_text(s->val, s->len);
            break;
        }
        case EXPR_IDENT: {
            auto *id = reinterpret_cast<const IdentExprNode *>(node);
            check_text(id->val, id->len);
            // Rules out a zero byte inside a name: len 4 over "ab", a zero byte and "c" gives
            // strlen 2 and fails. String literals skip this check, so they may hold one.
            FUZZ_CHECK(static_cast<int>(strlen(id->val)) == id->len);
            FUZZ_CHECK(id->len == node->length);
            break;
        }
        case EXPR_LIST: {
            auto *list = reinterpret_cast<const ListExprNode *>(node);
            FUZZ_CHECK(check_expr_chain(list->items, size) == list->itemc);
            break;
        }
        case EXPR_MAP: {
            auto *map = reinterpret_cast<const MapExprNode *>(node);
            // Keys and values hang in two separate chains; holding both to itemc leaves no key
            // without a value.
            FUZZ_CHECK(check_expr_chain(map->keys, size) == map->itemc);
            FUZZ_CHECK(check_expr_chain(map->items, size) == map->itemc);
            break;
        }
        case EXPR_CALL: {
            auto *call = reinterpret_cast<const CallExprNode *>(node);
            // func is a single expression, not the head of a chain: a sibling after it would not
            // be visited, so next must be null.
            FUZZ_CHECK(call->func != nullptr && call->func->next == nullptr);
            check_expr(call->func, size);
            FUZZ_CHECK(check_expr_chain(call->argv, size) == call->argc);
            break;
        }
        case EXPR_SELECT: {
            auto *sel = reinterpret_cast<const IndexSelectionExprNode *>(node);
            FUZZ_CHECK(sel->index != nullptr && sel->index->next == nullptr);
            FUZZ_CHECK(sel->container != nullptr && sel->container->next == nullptr);
            check_expr(sel->index, size);
            check_expr(sel->container, size);
            // A selection begins where its container begins: with the container at offset 10, a
            // selection at offset 12 fails.
            FUZZ_CHECK(node->offset == sel->container->offset);
            break;
        }
        default:
            FUZZ_CHECK(!"an expression of unknown kind");
    }
}

inline void check_statement(const Node *node, int size)
{
    FUZZ_CHECK(node != nullptr);
    check_node(node, size);
}

inline void check_node(const Node *node, int size)
{
    FUZZ_CHECK(node != nullptr);
    check_span(node, size);
    switch (node->kind) {
        case NODE_EXPR:
            check_expr(node, size);
            break;
        case NODE_COMP:
            for (const Node *s = reinterpret_cast<const CompoundNode *>(node)->head; s != nullptr;
                 s = s->next)
                check_statement(s, size);
            break;
        case NODE_IFELSE: {
            auto *ifelse = reinterpret_cast<const IfElseNode *>(node);
            check_expr(ifelse->condition, size);
            check_statement(ifelse->true_branch, size);
            // A null false_branch means there is no else; the condition and the true branch must
            // exist.
            if (ifelse->false_branch != nullptr) check_statement(ifelse->false_branch, size);
            break;
        }
        case NODE_RETURN:
            // check_expr refuses null, so a return must carry an expression.
            check_expr(reinterpret_cast<const ReturnNode *>(node)->val, size);
            break;
        case NODE_FUNC: {
            auto *func = reinterpret_cast<const FunctionNode *>(node);
            FUZZ_CHECK(func->name != nullptr);
            int argc = 0;
            for (const Node *a = func->argv; a != nullptr; a = a->next, argc++) {
                // Arguments are checked here and not through check_node, which has no case for
                // NODE_ARG and so fails on one that stands among statements.
                FUZZ_CHECK(a->kind == NODE_ARG);
                check_span(a, size);
                FUZZ_CHECK(reinterpret_cast<const ArgumentNode *>(a)->name != nullptr);
            }
            FUZZ_CHECK(argc == func->argc);
            check_statement(func->body, size);
            break;
        }
        case NODE_WHILE: {
            auto *loop = reinterpret_cast<const WhileNode *>(node);
            check_expr(loop->condition, size);
            check_statement(loop->body, size);
            break;
        }
        case NODE_DOWHILE: {
            auto *loop = reinterpret_cast<const DoWhileNode *>(node);
            check_statement(loop->body, size);
            check_expr(loop->condition, size);
            break;
        }
        // A break has no children, and whether a loop surrounds it is not checked.
        case NODE_BREAK:
            break;
        default:
            FUZZ_CHECK(!"a statement of unknown kind");
    }
}

}  // namespace tree_check

// Checks the whole tree of ast, made from a text of size bytes.
inline void FuzzCheckTree(const AST *ast, int size)
{
    FUZZ_CHECK(ast != nullptr && ast->root != nullptr);
    FUZZ_CHECK(ast->root->kind == NODE_COMP);
    tree_check::check_node(ast->root, size);
}
