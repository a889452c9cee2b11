#pragma once
#include <cstdint>

#include "utils/source.h"

// The syntax tree: plain records in the parser's arena. Every record begins
// with a Node header; lists are chains through the header's `next`.

enum NodeKind {
    NODE_EXPR = 0,
    NODE_IFELSE = 1,
    NODE_COMP = 2,
    NODE_RETURN = 3,
    NODE_FUNC = 4,
    NODE_ARG = 5,
    NODE_WHILE = 6,
    NODE_BREAK = 7,
    NODE_DOWHILE = 8,
};

enum ExprKind {
    EXPR_POS = 0,
    EXPR_NEG = 1,
    EXPR_ADD = 2,
    EXPR_SUB = 3,
    EXPR_MUL = 4,
    EXPR_DIV = 5,
    EXPR_EQL = 6,
    EXPR_NQL = 7,
    EXPR_LSS = 8,
    EXPR_LEQ = 9,
    EXPR_GRT = 10,
    EXPR_GEQ = 11,
    EXPR_AND = 12,
    EXPR_OR = 13,
    EXPR_NOT = 14,
    EXPR_ASS = 15,
    EXPR_INT = 16,
    EXPR_MAP = 17,
    EXPR_CALL = 18,
    EXPR_PAIR = 19,
    EXPR_LIST = 20,
    EXPR_NONE = 21,
    EXPR_TRUE = 22,
    EXPR_FALSE = 23,
    EXPR_FLOAT = 24,
    EXPR_STRING = 25,
    EXPR_IDENT = 26,
    EXPR_SELECT = 27,
};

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
