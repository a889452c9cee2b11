#include "velk/compiler/compile.h"
#include "velk/compiler/parse.h"

namespace velk {

Executable *compile_source(Source *source, CompileStep *failed, Error *error)
{
    CompileStep step = CompileStep_PARSE;
    Executable *exe = nullptr;
    // One arena holds the tree and the code generator's builder and jump
    // promises: both die together once the executable, which owns its
    // memory, is made.
    BPAlloc *alloc = BPAlloc_Init(-1);
    if (alloc == nullptr) {
        Error_Report(error, true, "Couldn't allocate bump-pointer allocator to hold the AST");
    } else {
        AST *ast = parse(source, alloc, error);
        if (ast != nullptr) {
            step = CompileStep_GENERATE;
            exe = compile(ast, alloc, error);
        }
        BPAlloc_Free(alloc);
    }
    if (failed != nullptr) *failed = exe == nullptr ? step : CompileStep_NONE;
    return exe;
}

}  // namespace velk
