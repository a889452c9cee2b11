#pragma once
#include <cstdint>

#include "velk/utils/source.h"

namespace velk {
#pragma GCC visibility push(default)

// The syntax tree: plain records in the parser's arena. Every record begins
// with a Node header; lists are chains through the header's `next`.

// Every record kind, in the order of its value, with the display name that
// tests and tools print for it.
#define VELK_NODE_KINDS(X)   \
    X(NODE_EXPR, "expr")     \
    X(NODE_IFELSE, "if")     \
    X(NODE_COMP, "block")    \
    X(NODE_RETURN, "return") \
    X(NODE_FUNC, "fun")      \
    X(NODE_ARG, "arg")       \
    X(NODE_WHILE, "while")   \
    X(NODE_BREAK, "break")   \
    X(NODE_DOWHILE, "do")

// Every expression kind, in the order of its value, with its display name.
// The operators come first, prefix and binary, as their opcodes do.
#define VELK_EXPR_KINDS(X)   \
    X(EXPR_POS, "pos")       \
    X(EXPR_NEG, "neg")       \
    X(EXPR_ADD, "add")       \
    X(EXPR_SUB, "sub")       \
    X(EXPR_MUL, "mul")       \
    X(EXPR_DIV, "div")       \
    X(EXPR_EQL, "eql")       \
    X(EXPR_NQL, "nql")       \
    X(EXPR_LSS, "lss")       \
    X(EXPR_LEQ, "leq")       \
    X(EXPR_GRT, "grt")       \
    X(EXPR_GEQ, "geq")       \
    X(EXPR_AND, "and")       \
    X(EXPR_OR, "or")         \
    X(EXPR_NOT, "not")       \
    X(EXPR_ASS, "ass")       \
    X(EXPR_INT, "int")       \
    X(EXPR_MAP, "map")       \
    X(EXPR_CALL, "call")     \
    X(EXPR_PAIR, "pair")     \
    X(EXPR_LIST, "list")     \
    X(EXPR_NONE, "none")     \
    X(EXPR_TRUE, "true")     \
    X(EXPR_FALSE, "false")   \
    X(EXPR_FLOAT, "float")   \
    X(EXPR_STRING, "string") \
    X(EXPR_IDENT, "ident")   \
    X(EXPR_SELECT, "select")

#define VELK_KIND_ENUM(kind, name) kind,
enum NodeKind { VELK_NODE_KINDS(VELK_KIND_ENUM) NODE_KIND_COUNT };
enum ExprKind { VELK_EXPR_KINDS(VELK_KIND_ENUM) EXPR_KIND_COUNT };
#undef VELK_KIND_ENUM
static_assert(NODE_DOWHILE == 8 && EXPR_SELECT == 27, "record kinds keep their values");

// The display name of a record kind ("block", "if", ...), or null for a
// value that is no record kind.
inline const char *Node_KindName(int kind)
{
#define VELK_KIND_NAME(kind, name) name,
    static constexpr const char *names[] = {VELK_NODE_KINDS(VELK_KIND_NAME)};
    return kind >= 0 && kind < NODE_KIND_COUNT ? names[kind] : nullptr;
}

// The display name of an expression kind ("add", "call", ...), or null for
// a value that is no expression kind.
inline const char *Expr_KindName(int kind)
{
    static constexpr const char *names[] = {VELK_EXPR_KINDS(VELK_KIND_NAME)};
#undef VELK_KIND_NAME
    return kind >= 0 && kind < EXPR_KIND_COUNT ? names[kind] : nullptr;
}

struct Node {
    int kind;    // NodeKind
    Node *next;  // next record of the list this one belongs to
    int offset;  // span into the source text
    int length;
};

struct ExprNode {
    Node base;  // base.kind == NODE_EXPR
    int kind;   // ExprKind
};

// Unary (count 1) and binary (count 2: head, head->next) operators, EXPR_ASS and EXPR_PAIR.
struct OperExprNode {
    ExprNode base;
    Node *head;
    int count;
};

struct IntExprNode {
    ExprNode base;
    int64_t val;
};

struct FloatExprNode {
    ExprNode base;
    double val;
};

// Decoded bytes of a string literal (or an identifier's text used as a key or dot name).
struct StringExprNode {
    ExprNode base;
    char *val;  // followed by a NUL
    int len;
};

struct IdentExprNode {
    ExprNode base;
    char *val;  // NUL-terminated copy of the name
    int len;
};

struct ListExprNode {
    ExprNode base;
    Node *items;  // source order
    int itemc;
};

// keys and items (values) are parallel chains in source order.
struct MapExprNode {
    ExprNode base;
    Node *keys;
    Node *items;
    int itemc;
};

// argv runs from the LAST argument to the first.
struct CallExprNode {
    ExprNode base;
    Node *func;
    Node *argv;
    int argc;
};

// container . name (index is a StringExprNode) or container [ index ].
struct IndexSelectionExprNode {
    ExprNode base;
    Node *index;
    Node *container;
};

struct IfElseNode {
    Node base;
    Node *condition;
    Node *true_branch;
    Node *false_branch;  // null without else
};

struct CompoundNode {
    Node base;
    Node *head;  // first statement, null for an empty block
};

struct ReturnNode {
    Node base;
    Node *val;  // several values form an EXPR_PAIR tree
};

// argv runs from the LAST declared argument to the first.
struct FunctionNode {
    Node base;
    char *name;
    Node *argv;  // ArgumentNode chain, null when there are none
    int argc;
    Node *body;
};

struct ArgumentNode {
    Node base;
    char *name;
};

struct WhileNode {
    Node base;
    Node *condition;
    Node *body;
};

struct BreakNode {
    Node base;
};

// The body comes first here, the reverse of WhileNode.
struct DoWhileNode {
    Node base;
    Node *body;
    Node *condition;
};

// The result of parse, in the arena. It takes no reference to src.
struct AST {
    Source *src;
    Node *root;  // a CompoundNode
};

#pragma GCC visibility pop
}  // namespace velk
