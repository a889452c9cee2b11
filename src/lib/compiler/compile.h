#pragma once
#include "common/executable.h"
#include "compiler/ast.h"
#include "utils/bpalloc.h"
#include "utils/error.h"

// Compiles an AST into a new Executable (with the AST's source attached), or
// returns null after reporting into error. The builder and jump promises are
// made in alloc; with a null alloc compile makes and frees an arena of its own.
Executable *compile(AST *ast, BPAlloc *alloc, Error *error);
