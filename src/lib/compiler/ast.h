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

// The header every record of the tree starts with.
struct Node {
    int kind;    // NodeKind
    Node *next;  // next record of the list this one belongs to
    int offset;  // span into the source text: its first byte
    int length;  // and its length in bytes
};

// The header of every expression record.
struct ExprNode {
    Node base;  // base.kind == NODE_EXPR
    int kind;   // ExprKind
};

// Unary (count 1) and binary (count 2: head, head->next) operators, EXPR_ASS and EXPR_PAIR.
struct OperExprNode {
    ExprNode base;  // the operator's ExprKind
    Node *head;     // the first operand; the second is head->next
    int count;      // operands: 1 or 2
};

// An integer literal.
struct IntExprNode {
    ExprNode base;  // kind EXPR_INT
    int64_t val;    // its value
};

// A float literal.
struct FloatExprNode {
    ExprNode base;  // kind EXPR_FLOAT
    double val;     // its value
};

// Decoded bytes of a string literal (or an identifier's text used as a key or dot name).
struct StringExprNode {
    ExprNode base;  // kind EXPR_STRING
    char *val;      // followed by a NUL
    int len;        // bytes of val, NUL not counted
};

// A name read as a variable.
struct IdentExprNode {
    ExprNode base;  // kind EXPR_IDENT
    char *val;      // NUL-terminated copy of the name
    int len;        // bytes of the name
};

// A list literal.
struct ListExprNode {
    ExprNode base;  // kind EXPR_LIST
    Node *items;    // source order
    int itemc;      // number of items
};

// keys and items (values) are parallel chains in source order.
struct MapExprNode {
    ExprNode base;  // kind EXPR_MAP
    Node *keys;     // the keys' chain
    Node *items;    // the values' chain
    int itemc;      // number of key and value pairs
};

// argv runs from the LAST argument to the first.
struct CallExprNode {
    ExprNode base;  // kind EXPR_CALL
    Node *func;     // what is called
    Node *argv;     // the arguments' chain, last first
    int argc;       // number of arguments
};

// container . name (index is a StringExprNode) or container [ index ].
struct IndexSelectionExprNode {
    ExprNode base;    // kind EXPR_SELECT
    Node *index;      // what is selected
    Node *container;  // what it is selected from
};

// if condition: true_branch [else false_branch]
struct IfElseNode {
    Node base;           // kind NODE_IFELSE
    Node *condition;     // the expression tested
    Node *true_branch;   // the statement run when it holds
    Node *false_branch;  // null without else
};

// A block: { statements }
struct CompoundNode {
    Node base;   // kind NODE_COMP
    Node *head;  // first statement, null for an empty block
};

// return value;
struct ReturnNode {
    Node base;  // kind NODE_RETURN
    Node *val;  // several values form an EXPR_PAIR tree
};

// argv runs from the LAST declared argument to the first.
struct FunctionNode {
    Node base;   // kind NODE_FUNC
    char *name;  // NUL-terminated
    Node *argv;  // ArgumentNode chain, null when there are none
    int argc;    // number of arguments
    Node *body;  // the function's block
};

// One declared argument of a function.
struct ArgumentNode {
    Node base;   // kind NODE_ARG
    char *name;  // NUL-terminated
};

// while condition: body
struct WhileNode {
    Node base;        // kind NODE_WHILE
    Node *condition;  // tested before each pass
    Node *body;       // the statement repeated
};

// break;
struct BreakNode {
    Node base;  // kind NODE_BREAK
};

// The body comes first here, the reverse of WhileNode.
struct DoWhileNode {
    Node base;        // kind NODE_DOWHILE
    Node *body;       // the statement repeated
    Node *condition;  // tested after each pass
};

// The result of parse, in the arena. It takes no reference to src.
struct AST {
    Source *src;  // the text parsed
    Node *root;   // a CompoundNode
};

#pragma GCC visibility pop
}  // namespace velk
