#include "velk/compiler/codegen.h"
#include "velk/compiler/compile.h"
#include "velk/compiler/parse.h"
#include "velk/compiler/tokenizer.h"
#include "velk/utils/assert.h"

namespace velk_internal {

namespace {

// The executable of source, and the half that refused it in *step. The
// tokens go to tokens, the tree and the jump promises to tree, the builder
// to builder. With the arenas apart, each is released as soon as nothing
// reads it any more, so that the next stage takes the chunks it gave back,
// whose memory is present already, instead of new ones: the tokens once
// the tree is built, the tree once the code is generated (the executable
// may then take its memory), the builder by the caller once the executable
// is made. A big program then touches little more memory than its tokens
// and tree hold. *tokens and *tree are null once released.
Executable *compile_in(Source *source, BPAlloc **tokens, BPAlloc **tree, BPAlloc *builder,
                       CompileStep *step, Error *error)
{
    bool apart = *tokens != *tree;
    AST *ast = parse_apart(source, *tokens, *tree, error);
    if (apart) {
        BPAlloc_Free(*tokens);
        *tokens = nullptr;
    }
    if (ast == nullptr) return nullptr;
    *step = CompileStep_GENERATE;
    ExeBuilder *exeb = generate_code(ast, builder, *tree, error);
    if (apart) {
        BPAlloc_Free(*tree);
        *tree = nullptr;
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
    BPAlloc *tree = BPAlloc_Init(-1);
    BPAlloc *tokens = apart ? BPAlloc_Init(-1) : tree;
    BPAlloc *builder = apart ? BPAlloc_Init(-1) : tree;
    if (tree == nullptr || tokens == nullptr || builder == nullptr)
        Error_Report(error, true, "Couldn't allocate bump-pointer allocator to hold the AST");
    else
        exe = compile_in(source, &tokens, &tree, builder, &step, error);
    if (apart) {
        if (tokens != nullptr) BPAlloc_Free(tokens);
        if (builder != nullptr) BPAlloc_Free(builder);
    }
    if (tree != nullptr) BPAlloc_Free(tree);
    if (failed != nullptr) *failed = exe == nullptr ? step : CompileStep_NONE;
    return exe;
}

}  // namespace velk_internal

namespace velk {

Executable *compile_source(Source *src, CompileStep *failed, Error *error)
{
    // The same contract as parse's, checked before the size is read.
    VELK_ASSERT(src != NULL);
    // A text of a few chunks' worth of tokens gains nothing from arenas
    // apart, and two more arenas would cost every small test case about 2 %.
    bool apart = src->size > velk_internal::APART_FROM_SIZE;
    return velk_internal::compile_source_in_arenas(src, apart, failed, error);
}

}  // namespace velk
