#pragma once
// Internal interface between the two halves of the code generator: the
// expression half (codegen_expr.cpp) and the statement half with the entry
// point compile (codegen_stmt.cpp). Not part of the library's public API.
#include <cstdint>

#include "common/exebuilder.h"
#include "common/instr.h"
#include "compiler/ast.h"
#include "utils/error.h"
#include "utils/promise.h"

// Most leaves of one tuple of assignment targets or of returned values. The
// buffer that collects them is a fixed array in the frame of the function
// handling that assignment or return, so that code generation allocates
// nothing; 32 pointers (256 bytes) hold any tuple a program writes by hand
// while keeping that frame small, since assignments nest as deep as the tree.
constexpr int MAX_TUPLE_LEAVES = 32;

// Appends the instructions of any tree record (statement or expression).
// break_promise is the exit of the innermost enclosing loop of the same
// function, or null. False after a report into error (by the generator or by
// the builder); instructions appended before the failure stay in the builder.
bool emit_instr_for_node(ExeBuilder *exeb, Node *node, Promise *break_promise, Error *error);

// The expression half of emit_instr_for_node: node->kind is NODE_EXPR.
bool emit_instr_for_expr(ExeBuilder *exeb, ExprNode *expr, Promise *break_promise, Error *error);

// Emits a call asking the callee for `returns` results.
bool emit_instr_for_funccall(ExeBuilder *exeb, CallExprNode *call, Promise *break_promise,
                             int returns, Error *error);

// Appends the leaves of the tuple tree node to buffer (capacity entries),
// left to right; *count is read and updated. False after reporting when a
// leaf finds the buffer full.
bool flatten_tuple_tree(Node *node, Node **buffer, int capacity, int *count, Error *error);

// The opcode of an operator expression kind (EXPR_POS ... EXPR_NOT).
int exprkind_to_opcode(int kind);

// Appenders for the operand shapes the generator uses, each giving the
// instruction the span (offset, length). They only pass on the builder's
// result: the builder reports its own failures.

inline bool append_plain(ExeBuilder *exeb, Error *error, int opcode, int offset, int length)
{
    return ExeBuilder_Append(exeb, error, opcode, NULL, 0, offset, length);
}

inline bool append_int(ExeBuilder *exeb, Error *error, int opcode, int64_t value, int offset,
                       int length)
{
    Operand op;
    op.type = OPTP_INT;
    op.as_int = value;
    return ExeBuilder_Append(exeb, error, opcode, &op, 1, offset, length);
}

inline bool append_string(ExeBuilder *exeb, Error *error, int opcode, const char *text, int offset,
                          int length)
{
    Operand op;
    op.type = OPTP_STRING;
    op.as_string = text;
    return ExeBuilder_Append(exeb, error, opcode, &op, 1, offset, length);
}

inline bool append_promise(ExeBuilder *exeb, Error *error, int opcode, Promise *target, int offset,
                           int length)
{
    Operand op;
    op.type = OPTP_PROMISE;
    op.as_promise = target;
    return ExeBuilder_Append(exeb, error, opcode, &op, 1, offset, length);
}

// The record that node is the header of. Every record begins with its Node
// header (through ExprNode for expressions), so the addresses coincide.
template <typename Record>
inline Record *record_as(Node *node)
{
    return reinterpret_cast<Record *>(node);
}

// True when node is a tuple (an EXPR_PAIR record).
inline bool is_pair(const Node *node)
{
    return node->kind == NODE_EXPR && reinterpret_cast<const ExprNode *>(node)->kind == EXPR_PAIR;
}
