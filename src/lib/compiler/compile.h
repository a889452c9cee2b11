#pragma once
#include "velk/common/executable.h"
#include "velk/compiler/ast.h"
#include "velk/utils/bpalloc.h"
#include "velk/utils/error.h"
#include "velk/utils/source.h"

namespace velk {
#pragma GCC visibility push(default)

// Compiles an AST into a new Executable (with the AST's source attached), or
// returns null after reporting into error. The builder and jump promises are
// made in alloc; with a null alloc compile makes and frees an arena of its own.
Executable *compile(AST *ast, BPAlloc *alloc, Error *error);

// The half of compile_source that refused a text.
enum CompileStep {
    CompileStep_NONE = 0,      // nothing failed
    CompileStep_PARSE = 1,     // the tokenizer or a parser (or no arena for the tree)
    CompileStep_GENERATE = 2,  // the code generator
};

// Parses and compiles the Velk text of source into a new Executable (with
// source attached), or returns null after reporting into error; *failed (if
// failed is not null) then says which half refused it.
Executable *compile_source(Source *source, CompileStep *failed, Error *error);

#pragma GCC visibility pop
}  // namespace velk
