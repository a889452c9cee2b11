#pragma once
#include "velk/compiler/ast.h"
#include "velk/utils/bpalloc.h"
#include "velk/utils/error.h"
#include "velk/utils/source.h"

namespace velk {
#pragma GCC visibility push(default)

// Source nesting deeper than this is refused with the ordinary parse error
// "Source nesting is too deep (the limit is 1000 levels)". It bounds every
// recursive walk of a tree (the parser's own descent and the code
// generator's). A level is one step of real nesting: a statement inside a
// block or in the body of an if, while, do or fun, a bracketed item, an
// argument or an index, the operand of a prefix operator, the right-hand
// side of `=`, or the right operand of any other binary operator; each pair
// of parentheses counts too, although it makes no record. The links of a
// left-to-right chain are no levels: `a + b + c`, `f(x)(y)`, `a.b[c]` and
// else-if branches stand at the level of their first link, and both the
// parser and the code generator walk them in a loop, so they may be as long
// as memory allows. On top of the count, both walks stop with the same
// message when the thread's stack would run out first.
constexpr int MAX_TREE_DEPTH = 1000;

// Tokenizes and parses the text of src into an AST in alloc, or returns null
// after reporting into error.
AST *parse(Source *src, BPAlloc *alloc, Error *error);

#pragma GCC visibility pop
}  // namespace velk
