// velk-bench: throughput of the library's stages on generated programs, with
// Google Benchmark. For every size (VELK_BENCH_SIZES_MB, default "1,10"):
//
//   Tokenize  the tokenizer alone
//   Parse     tokenizer and parser (parse)
//   Compile   source text to executable (parse, then compile)
//   Assemble  the bytecode text of the same program to an executable
//
// Each reports bytes_per_second of its own input; flat figures across the
// sizes mean the cost is linear in the input.
//
// By default the C library is told to keep freed memory (no trimming, no
// mmap for big blocks), so that every iteration reuses the pages of the one
// before and the figures are the library's own cost. With
// VELK_BENCH_COLD_HEAP=1 the heap keeps its usual settings: big programs then
// fault fresh pages in on every iteration, which on a virtual machine can
// cost more than the stage itself (whole-process figures in run.sh include it).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "velk/assembler/assemble.h"
#include "velk/compiler/compile.h"
#include "velk/compiler/parse.h"
#include "velk/compiler/tokenizer.h"
#include "gen.h"
#include "render.h"
#include "test/testcase.h"
#include "velk/utils/bpalloc.h"
#include "velk/utils/error.h"
#include "velk/utils/source.h"
#include "velk_text.h"

using namespace velk;

using namespace velk_internal;

namespace {

constexpr uint64_t CORPUS_SEED = 42;

struct SourceDeleter {
    void operator()(Source *s) const { Source_Free(s); }
};
using SourcePtr = std::unique_ptr<Source, SourceDeleter>;

// One program at one size: its source text and its bytecode text.
struct Corpus {
    SourcePtr velk;
    SourcePtr bytecode;
    int instructions = 0;
};

SourcePtr make_source(const char *name, const std::string &text)
{
    Error error;
    Error_Init(&error);
    Source *s = Source_FromString(name, text.data(), static_cast<int>(text.size()), &error);
    Error_Free(&error);
    return SourcePtr(s);
}

bool make_corpus(size_t bytes, Corpus *corpus)
{
    GenOptions options;
    options.seed = CORPUS_SEED;
    std::string velk = Gen_Program(bytes, options).velk;
    std::string why;
    Executable *exe = Bench_Compile(velk, &why);
    if (exe == nullptr) {
        fprintf(stderr, "velk-bench: %s\n", why.c_str());
        return false;
    }
    std::string bytecode;
    bool ok = Render_Bytecode(exe, &bytecode);
    corpus->instructions = exe->bodyl;
    Executable_Free(exe);
    corpus->velk = make_source(SOURCE_SECTION_NAME, velk);
    corpus->bytecode = make_source(BYTECODE_SECTION_NAME, bytecode);
    return ok && corpus->velk && corpus->bytecode;
}

void fail(benchmark::State &state, Error *error)
{
    state.SkipWithError(error->occurred ? error->message : "no memory");
    Error_Free(error);
}

void BM_Tokenize(benchmark::State &state, const Corpus *corpus)
{
    for (auto _ : state) {
        Error error;
        Error_Init(&error);
        BPAlloc *alloc = BPAlloc_Init(-1);
        Token *first = tokenize(corpus->velk.get(), alloc, &error);
        benchmark::DoNotOptimize(first);
        BPAlloc_Free(alloc);
        if (first == nullptr) return fail(state, &error);
        Error_Free(&error);
    }
    state.SetBytesProcessed(state.iterations() * Source_GetSize(corpus->velk.get()));
}

void BM_Parse(benchmark::State &state, const Corpus *corpus)
{
    for (auto _ : state) {
        Error error;
        Error_Init(&error);
        BPAlloc *alloc = BPAlloc_Init(-1);
        AST *ast = parse(corpus->velk.get(), alloc, &error);
        benchmark::DoNotOptimize(ast);
        BPAlloc_Free(alloc);
        if (ast == nullptr) return fail(state, &error);
        Error_Free(&error);
    }
    state.SetBytesProcessed(state.iterations() * Source_GetSize(corpus->velk.get()));
}

void BM_Compile(benchmark::State &state, const Corpus *corpus)
{
    for (auto _ : state) {
        Error error;
        Error_Init(&error);
        BPAlloc *alloc = BPAlloc_Init(-1);
        AST *ast = parse(corpus->velk.get(), alloc, &error);
        Executable *exe = ast ? compile(ast, alloc, &error) : nullptr;
        BPAlloc_Free(alloc);
        if (exe == nullptr) return fail(state, &error);
        Executable_Free(exe);
        Error_Free(&error);
    }
    state.SetBytesProcessed(state.iterations() * Source_GetSize(corpus->velk.get()));
    state.counters["instr_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * corpus->instructions,
                           benchmark::Counter::kIsRate);
}

void BM_Assemble(benchmark::State &state, const Corpus *corpus)
{
    for (auto _ : state) {
        Error error;
        Error_Init(&error);
        Executable *exe = assemble(corpus->bytecode.get(), &error);
        if (exe == nullptr) return fail(state, &error);
        Executable_Free(exe);
        Error_Free(&error);
    }
    state.SetBytesProcessed(state.iterations() * Source_GetSize(corpus->bytecode.get()));
    state.counters["instr_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * corpus->instructions,
                           benchmark::Counter::kIsRate);
}

// One untimed compile and assembly of a program maps the heap pages that
// the timed iterations of every smaller stage then reuse.
void warm_up(const Corpus *corpus)
{
    Error error;
    Error_Init(&error);
    BPAlloc *alloc = BPAlloc_Init(-1);
    AST *ast = alloc ? parse(corpus->velk.get(), alloc, &error) : nullptr;
    Executable *compiled = ast ? compile(ast, alloc, &error) : nullptr;
    if (compiled) Executable_Free(compiled);
    if (alloc) BPAlloc_Free(alloc);
    Error_Free(&error);
    Executable *assembled = assemble(corpus->bytecode.get(), &error);
    if (assembled) Executable_Free(assembled);
    Error_Free(&error);
}

std::vector<int> sizes_from_env()
{
    const char *text = getenv("VELK_BENCH_SIZES_MB");
    std::stringstream in(text != nullptr ? text : "1,10");
    std::vector<int> sizes;
    std::string item;
    while (std::getline(in, item, ','))
        if (atoi(item.c_str()) > 0) sizes.push_back(atoi(item.c_str()));
    return sizes;
}

void register_stage(const char *stage, int mb, void (*fn)(benchmark::State &, const Corpus *),
                    const Corpus *corpus)
{
    char name[64];
    snprintf(name, sizeof name, "%s/%dMB", stage, mb);
    benchmark::RegisterBenchmark(name, fn, corpus)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const char *cold = getenv("VELK_BENCH_COLD_HEAP");
    bool warm_heap = cold == nullptr || strcmp(cold, "1") != 0;
    if (warm_heap) {
        mallopt(M_TRIM_THRESHOLD, -1);  // -1: never give memory back
        mallopt(M_MMAP_MAX, 0);         // every block from the heap, which is never trimmed
        mallopt(M_TOP_PAD, 64 << 20);
    }
    std::vector<int> sizes = sizes_from_env();
    std::vector<std::unique_ptr<Corpus>> corpora;
    for (int mb : sizes) {
        auto corpus = std::make_unique<Corpus>();
        if (!make_corpus(static_cast<size_t>(mb) * 1000000, corpus.get())) return 1;
        const Corpus *c = corpus.get();
        register_stage("Tokenize", mb, BM_Tokenize, c);
        register_stage("Parse", mb, BM_Parse, c);
        register_stage("Compile", mb, BM_Compile, c);
        register_stage("Assemble", mb, BM_Assemble, c);
        corpora.push_back(std::move(corpus));
    }
    if (warm_heap && !corpora.empty()) warm_up(corpora.back().get());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
