#pragma once
#include "compiler/ast.h"
#include "utils/bpalloc.h"
#include "utils/error.h"
#include "utils/source.h"

// Syntax trees deeper than this are refused with the ordinary parse error
// "Source nesting is too deep (the limit is 1000 levels)". It bounds every
// recursive walk of a tree (the parser's own descent and the code
// generator's), so that no program text can exhaust the call stack: every
// tree that parse returns has at most this many records on its longest
// root-to-leaf path, the root block and statement records included. Each
// pair of parentheses also counts as a level, although it makes no record,
// because it costs the parser one recursion. A thousand levels is far beyond
// any hand-written program, yet the parser's deepest descent stays well
// below a megabyte of stack, sanitizers included.
constexpr int MAX_TREE_DEPTH = 1000;

// Tokenizes and parses the text of src into an AST in alloc, or returns null
// after reporting into error.
AST *parse(Source *src, BPAlloc *alloc, Error *error);
