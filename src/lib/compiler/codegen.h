#pragma once
// Internal interface between the two halves of the code generator: the
// expression half (codegen_expr.cpp) and the statement half with the entry
// point compile (codegen_stmt.cpp). Not part of the library's public API.
#include <cstdint>

#include "velk/common/exebuilder_append.h"
#include "velk/common/instr.h"
#include "velk/compiler/ast.h"
#include "velk/compiler/compile.h"
#include "velk/compiler/stack_budget.h"
#include "velk/utils/error.h"
#include "velk/utils/promise.h"

// The compiler's internals, kept out of the names a program linking the
// library may use itself.
namespace velk_internal {
using namespace velk;

// Most leaves of one tuple of assignment targets or of returned values. The
// buffer that collects them is a fixed array in the frame of the function
// handling that tuple, so that code generation allocates nothing for it; 32
// pointers hold any tuple a program writes by hand. Single targets, which
// nest as deep as the tree, never pay for it.
constexpr int MAX_TUPLE_LEAVES = 32;

// The state of one compile, passed by pointer so that every recursive frame
// carries one pointer instead of three.
struct Codegen {
    ExeBuilder *exeb;
    Error *error;
    StackBudget stack;  // taken once when the compile starts
    // Where the jump promises go: the builder's arena unless the caller
    // keeps them apart (see generate_code).
    BPAlloc *promises;
};

// Appends the instructions of any tree record (statement or expression).
// break_promise is the exit of the innermost enclosing loop of the same
// function, or null. False after a report into cg->error (by the generator
// or by the builder); instructions appended before the failure stay in the
// builder.
bool emit_instr_for_node(Codegen *cg, Node *node, Promise *break_promise);

// The instructions of ast, the closing RETURN included, appended to a new
// builder in builder_alloc, with the jump promises in promise_alloc; null
// after a report. Only the builder's code and data lists go to
// builder_alloc: each of their buckets is a chunk of its own there, and a
// small object made between two buckets would otherwise leave the rest of
// its chunk unused, nearly a chunk per bucket. The promises are dead once
// this returns (every jump is resolved), so promise_alloc may be released
// before the builder is finalized.
ExeBuilder *generate_code(AST *ast, BPAlloc *builder_alloc, BPAlloc *promise_alloc, Error *error);

// Texts longer than this many bytes are compiled by compile_source in
// arenas apart (see compile_source_in_arenas).
constexpr int APART_FROM_SIZE = 64 * 1024;

// compile_source, with the tokens, the tree and the builder in one arena
// or, when apart, in three, each released as soon as its stage is over.
// Both give the same executable and the same reports.
Executable *compile_source_in_arenas(Source *source, bool apart, CompileStep *failed, Error *error);

// The expression half of emit_instr_for_node: node->kind is NODE_EXPR. Takes
// no depth check of its own (see too_deep), so that an expression's record
// costs one checked frame, not two.
bool emit_instr_for_expr(Codegen *cg, ExprNode *expr, Promise *break_promise);

// Emits a call (and any chain of calls and selections below it) asking the
// outermost callee for `returns` results.
bool emit_instr_for_funccall(Codegen *cg, CallExprNode *call, Promise *break_promise, int returns);

// Appends the leaves of the tuple tree node to buffer (capacity entries),
// left to right; *count is read and updated. False after reporting when the
// leaves do not fit. Works without recursion: the pending right-hand
// subtrees wait at the free end of the buffer itself.
bool flatten_tuple_tree(Node *node, Node **buffer, int capacity, int *count, Error *error);

// The opcode of an operator expression kind (EXPR_POS ... EXPR_NOT).
int exprkind_to_opcode(int kind);

// Reports the depth error at node's span; the walk below node would not fit
// the stack.
void report_stack_exhausted(Codegen *cg, const Node *node);

// The depth check of a recursive entry, reporting at node when the walk
// below it would not fit the stack.
//
// The rule the walk relies on: every handler of a record that holds others
// (each function that emit_instr_for_node or emit_instr_for_expr calls and
// that recurses) takes this check first, in its own frame; the dispatchers,
// emit_child and the helpers a handler calls take none. Always inlined, so
// that it reads the frame of the handler that recurses. Checked by
// tests/contracts/contracts_check.py; the deep-input tests show the budget
// holding on small stacks.
[[gnu::always_inline]] inline bool too_deep(Codegen *cg, const Node *node)
{
    if (!StackBudget_Exhausted(&cg->stack)) return false;
    report_stack_exhausted(cg, node);
    return true;
}

// Reports a compile error found at node, naming its span.
#define REPORT_AT_NODE(cg, node, ...) \
    Error_ReportAt((cg)->error, false, (node)->offset, span_length(node), __VA_ARGS__)

// A record's span length as a report can take it: a few records end before
// they start (an empty block has the span 0, 0 wherever it stands).
inline int span_length(const Node *node)
{
    return node->length < 0 ? 0 : node->length;
}

// Appenders for the operand shapes the generator uses, each giving the
// instruction the span (offset, length). They only pass on the builder's
// result: the builder reports its own failures.

inline bool append_plain(Codegen *cg, int opcode, int offset, int length)
{
    return ExeBuilder_AppendPlain(cg->exeb, cg->error, opcode, offset, length);
}

inline bool append_int(Codegen *cg, int opcode, int64_t value, int offset, int length)
{
    return ExeBuilder_AppendInts(cg->exeb, cg->error, opcode, 1, value, 0, offset, length);
}

inline bool append_string(Codegen *cg, int opcode, const char *text, int offset, int length)
{
    return ExeBuilder_AppendString(cg->exeb, cg->error, opcode, text, offset, length);
}

inline bool append_promise(Codegen *cg, int opcode, Promise *target, int offset, int length)
{
    return ExeBuilder_AppendPromise(cg->exeb, cg->error, opcode, target, offset, length);
}

// A name's text: the parser keeps its length, and a name holds no NUL.
inline bool append_name(Codegen *cg, int opcode, const IdentExprNode *ident)
{
    const Node *node = &ident->base.base;
    return ExeBuilder_AppendSizedString(cg->exeb, cg->error, opcode, ident->val, ident->len,
                                        node->offset, node->length);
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

// A record below the one being emitted: a leaf is appended right here, with
// no depth check, since it recurses no further; an expression goes straight
// to emit_instr_for_expr, any other record to emit_instr_for_node, whose
// handlers take the depth check (see too_deep).
bool emit_child(Codegen *cg, Node *node, Promise *break_promise);

}  // namespace velk_internal
