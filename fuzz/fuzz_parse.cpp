// Fuzz target: the front end, tokenize and then parse, on one Velk text.
#include <cstdint>

#include "velk/compiler/parse.h"
#include "velk/compiler/tokenizer.h"
#include "fuzz_support.h"
#include "tree_check.h"
#include "velk/utils/bpalloc.h"

using namespace velk;

using namespace velk_internal;

namespace {

// The token list is doubly linked, in text order without overlaps, inside the
// text, and ends with the one TDONE token at the end of the text.
void check_tokens(const Token *first, int size)
{
    FUZZ_CHECK(first != nullptr && first->prev == nullptr);
    int end = 0;
    const Token *t = first;
    for (;;) {
        FUZZ_CHECK(t->offset >= end && t->length >= 0);
        FUZZ_CHECK(static_cast<int64_t>(t->offset) + t->length <= size);
        end = t->offset + t->length;
        if (t->kind == TDONE) break;
        FUZZ_CHECK(t->length > 0);
        FUZZ_CHECK(t->next != nullptr && t->next->prev == t);
        t = t->next;
    }
    FUZZ_CHECK(t->next == nullptr);
    FUZZ_CHECK(t->offset == size && t->length == 0);
}

void tokenize_only(Source *src)
{
    BPAlloc *alloc = BPAlloc_Init(-1);
    FUZZ_CHECK(alloc != nullptr);
    Error error;
    Error_Init(&error);
    Token *first = tokenize(src, alloc, &error);
    if (first != nullptr) {
        FUZZ_CHECK(!error.occurred);
        check_tokens(first, Source_GetSize(src));
    } else {
        FuzzCheckReported(error);
    }
    Error_Free(&error);
    BPAlloc_Free(alloc);
}

void parse_only(Source *src)
{
    BPAlloc *alloc = BPAlloc_Init(-1);
    FUZZ_CHECK(alloc != nullptr);
    Error error;
    Error_Init(&error);
    AST *ast = parse(src, alloc, &error);
    if (ast != nullptr) {
        FUZZ_CHECK(!error.occurred);
        FUZZ_CHECK(ast->src == src);
        FuzzCheckTree(ast, Source_GetSize(src));
    } else {
        FuzzCheckReported(error);
    }
    Error_Free(&error);
    BPAlloc_Free(alloc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > FUZZ_MAX_INPUT) return 0;
    Source *src = FuzzSource(SOURCE_SECTION_NAME, data, size);
    tokenize_only(src);
    parse_only(src);
    Source_Free(src);
    return 0;
}
