#pragma once
#include "compiler/ast.h"
#include "utils/bpalloc.h"
#include "utils/error.h"
#include "utils/source.h"

// Syntax trees deeper than this are refused with an ordinary parse error.
// It bounds every recursive walk of a tree (the parser's own descent and the
// code generator's), so that no program text can exhaust the call stack.
constexpr int MAX_TREE_DEPTH = 1000;

// Tokenizes and parses the text of src into an AST in alloc, or returns null
// after reporting into error.
AST *parse(Source *src, BPAlloc *alloc, Error *error);
