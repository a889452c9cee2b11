#pragma once
// The operators of Velk, each written once: the token that makes it, the
// tree kind the parser gives it, the opcode the code generator applies,
// its precedence and associativity. Internal to the compiler.
#include "velk/common/instr.h"
#include "velk/compiler/ast.h"
#include "velk/compiler/tokenizer.h"

// The compiler's internals, kept out of the names a program linking the
// library may use itself.
namespace velk_internal {
using namespace velk;

enum Associativity { ASSOC_LEFT, ASSOC_RIGHT };

// The precedence column of a prefix operator, which takes no left operand.
constexpr int PREFIX = -1;
// The opcode column of an operator compiled by a rule of its own.
constexpr int NO_OPCODE = -1;

// The comma binds tighter than every other operator, "*" included, so that
// `a, b = 1, 2` is the tuple assignment `(a, b) = (1, 2)`; an arithmetic
// operand next to a comma then takes the tuple: `a + 1, b` is `a + (1, b)`.
// The prefix operators come first, then the binary ones from the loosest.
#define VELK_OPERATORS(X)                         \
    X('+', EXPR_POS, POS, PREFIX, ASSOC_RIGHT)    \
    X('-', EXPR_NEG, NEG, PREFIX, ASSOC_RIGHT)    \
    X(TKWNOT, EXPR_NOT, NOT, PREFIX, ASSOC_RIGHT) \
    X('=', EXPR_ASS, NO_OPCODE, 0, ASSOC_RIGHT)   \
    X(TKWOR, EXPR_OR, OR, 1, ASSOC_LEFT)          \
    X(TKWAND, EXPR_AND, AND, 2, ASSOC_LEFT)       \
    X(TEQL, EXPR_EQL, EQL, 3, ASSOC_LEFT)         \
    X(TNQL, EXPR_NQL, NQL, 3, ASSOC_LEFT)         \
    X('<', EXPR_LSS, LSS, 3, ASSOC_LEFT)          \
    X(TLEQ, EXPR_LEQ, LEQ, 3, ASSOC_LEFT)         \
    X('>', EXPR_GRT, GRT, 3, ASSOC_LEFT)          \
    X(TGEQ, EXPR_GEQ, GEQ, 3, ASSOC_LEFT)         \
    X('+', EXPR_ADD, ADD, 4, ASSOC_LEFT)          \
    X('-', EXPR_SUB, SUB, 4, ASSOC_LEFT)          \
    X('*', EXPR_MUL, MUL, 5, ASSOC_LEFT)          \
    X('/', EXPR_DIV, DIV, 5, ASSOC_LEFT)          \
    X(',', EXPR_PAIR, NO_OPCODE, 6, ASSOC_LEFT)

struct OperatorRow {
    int token;
    ExprKind kind;
    int opcode;
    int precedence;
    Associativity assoc;
};

constexpr OperatorRow operator_rows[] = {
#define VELK_OPERATOR_ROW(token, kind, opcode, precedence, assoc) \
    {token, kind, opcode, precedence, assoc},
    VELK_OPERATORS(VELK_OPERATOR_ROW)
#undef VELK_OPERATOR_ROW
};

}  // namespace velk_internal
