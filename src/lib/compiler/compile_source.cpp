#include "velk/compiler/codegen.h"
#include "velk/compiler/compile.h"
#include "velk/compiler/parse.h"
#include "velk/compiler/tokenizer.h"

namespace velk_internal {

namespace {

// The arenas of one compile. Apart, each is released as soon as nothing
// reads it any more, so that the next stage takes the chunks it gave back,
// whose memory is present already, instead of new ones: a big program then
// touches little more memory than its two largest stages hold at once.
// - tokens: the token list, dead once the tree is built;
// - tree: the tree and the jump promises, dead once the code is generated;
// - builder: the builder's code and data lists, dead once the executable
//   is made.
// Together, all three are one arena, released at the end.
struct Arenas {
    BPAlloc *tokens;
    BPAlloc *tree;
    BPAlloc *builder;
    bool apart;
};

// Releases *alloc if it is an arena of its own and still held.
void release_apart(Arenas *arenas, BPAlloc **alloc)
{
    if (arenas->apart && *alloc != nullptr) BPAlloc_Free(*alloc);
    *alloc = nullptr;
}

bool make_arenas(Arenas *arenas, bool apart)
{
    arenas->apart = apart;
    arenas->tree = BPAlloc_Init(-1);
    if (!apart) {
        arenas->tokens = arenas->builder = arenas->tree;
        return arenas->tree != nullptr;
    }
    arenas->tokens = BPAlloc_Init(-1);
    arenas->builder = BPAlloc_Init(-1);
    return arenas->tree != nullptr && arenas->tokens != nullptr && arenas->builder != nullptr;
}

void release_all(Arenas *arenas)
{
    release_apart(arenas, &arenas->tokens);
    release_apart(arenas, &arenas->builder);
    if (arenas->tree != nullptr) BPAlloc_Free(arenas->tree);
    arenas->tree = nullptr;
}

// The executable of source; *step is the half that refused it.
Executable *compile_in(Source *source, Arenas *arenas, CompileStep *step, Error *error)
{
    *step = CompileStep_PARSE;
    AST *ast = parse_apart(source, arenas->tokens, arenas->tree, error);
    release_apart(arenas, &arenas->tokens);
    if (ast == nullptr) return nullptr;
    *step = CompileStep_GENERATE;
    ExeBuilder *exeb = generate_code(ast, arenas->builder, arenas->tree, error);
    if (arenas->apart) {
        BPAlloc_Free(arenas->tree);
        arenas->tree = nullptr;
    }
    if (exeb == nullptr) return nullptr;
    Executable *exe = ExeBuilder_Finalize(exeb, error);
    if (exe != nullptr) Executable_SetSource(exe, source);
    return exe;
}

}  // namespace

Executable *compile_source_in_arenas(Source *source, bool apart, CompileStep *failed, Error *error)
{
    CompileStep step = CompileStep_PARSE;
    Executable *exe = nullptr;
    Arenas arenas;
    if (!make_arenas(&arenas, apart))
        Error_Report(error, true, "Couldn't allocate bump-pointer allocator to hold the AST");
    else
        exe = compile_in(source, &arenas, &step, error);
    release_all(&arenas);
    if (failed != nullptr) *failed = exe == nullptr ? step : CompileStep_NONE;
    return exe;
}

}  // namespace velk_internal

namespace velk {

Executable *compile_source(Source *source, CompileStep *failed, Error *error)
{
    // A text of a few chunks' worth of tokens gains nothing from arenas
    // apart, and two more arenas would cost every small test case about 2 %.
    bool apart = Source_GetSize(source) > velk_internal::APART_FROM_SIZE;
    return velk_internal::compile_source_in_arenas(source, apart, failed, error);
}

}  // namespace velk
