// velk-bench-driver: runs one stage of the library on one file and prints
// what it cost. Small on purpose, so that callgrind and getrusage see only
// the stage:
//
//   velk-bench-driver STAGE FILE [RUNS]
//
// STAGE is read (load the file only), tokenize, parse (tokenize and parse),
// compile (source text to executable) or assemble (bytecode text to
// executable). The stage runs RUNS times (default 1) on the loaded file; the
// line printed gives the best time, MB/s, the peak of library heap bytes
// during one run per input byte, the heap allocations of one run, and the
// process's peak resident size. Under callgrind, collect only
// velk_bench_stage (--toggle-collect=velk_bench_stage) to count the
// instructions of the stage alone.
//
// With VELK_BENCH_WARM_HEAP=1 the C library keeps freed memory for reuse, so
// that runs after the first find their pages already mapped: the best time
// is then the stage's own cost without first-touch page faults.
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velk/assembler/assemble.h"
#include "velk/compiler/compile.h"
#include "velk/compiler/parse.h"
#include "velk/compiler/tokenizer.h"
#include "heap_count.h"
#include "velk/utils/bpalloc.h"
#include "velk/utils/error.h"
#include "velk/utils/source.h"

using namespace velk;

using namespace velk_internal;

namespace {

enum class Stage { Read, Tokenize, Parse, Compile, Assemble };

struct StageName {
    const char *name;
    Stage stage;
};
constexpr StageName STAGES[] = {{"read", Stage::Read},
                                {"tokenize", Stage::Tokenize},
                                {"parse", Stage::Parse},
                                {"compile", Stage::Compile},
                                {"assemble", Stage::Assemble}};

void report(Error *error)
{
    fprintf(stderr, "velk-bench-driver: %s\n", error->occurred ? error->message : "no memory");
}

}  // namespace

// One run of the stage; false after printing why. Not inlined and with C
// linkage, so that callgrind can collect exactly this function.
extern "C" __attribute__((noinline)) bool velk_bench_stage(int stage_number, Source *source)
{
    Stage stage = static_cast<Stage>(stage_number);
    Error error;
    Error_Init(&error);
    bool ok = true;
    if (stage == Stage::Assemble) {
        Executable *exe = assemble(source, &error);
        ok = exe != nullptr;
        if (ok) Executable_Free(exe);
    } else if (stage != Stage::Read) {
        BPAlloc *alloc = BPAlloc_Init(-1);
        ok = alloc != nullptr;
        if (ok && stage == Stage::Tokenize) {
            ok = tokenize(source, alloc, &error) != nullptr;
        } else if (ok) {
            AST *ast = parse(source, alloc, &error);
            ok = ast != nullptr;
            if (ok && stage == Stage::Compile) {
                Executable *exe = compile(ast, alloc, &error);
                ok = exe != nullptr;
                if (ok) Executable_Free(exe);
            }
        }
        if (alloc != nullptr) BPAlloc_Free(alloc);
    }
    if (!ok) report(&error);
    Error_Free(&error);
    return ok;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s read|tokenize|parse|compile|assemble FILE [RUNS]\n", argv[0]);
        return 2;
    }
    const StageName *chosen = nullptr;
    for (const StageName &s : STAGES)
        if (strcmp(s.name, argv[1]) == 0) chosen = &s;
    if (chosen == nullptr) {
        fprintf(stderr, "velk-bench-driver: unknown stage '%s'\n", argv[1]);
        return 2;
    }
    int runs = argc > 3 ? atoi(argv[3]) : 1;
    if (runs < 1) runs = 1;
    const char *warm = getenv("VELK_BENCH_WARM_HEAP");
    if (warm != nullptr && strcmp(warm, "1") == 0) {
        mallopt(M_TRIM_THRESHOLD, -1);  // -1: never give memory back
        mallopt(M_MMAP_MAX, 0);         // every block from the heap, which is never trimmed
        mallopt(M_TOP_PAD, 64 << 20);
    }

    Error error;
    Error_Init(&error);
    Source *source = Source_FromFile(argv[2], &error);
    if (source == nullptr) {
        report(&error);
        Error_Free(&error);
        return 1;
    }
    Error_Free(&error);

    double best = 1e300;
    HeapCounts run_counts{};
    for (int r = 0; r < runs; r++) {
        HeapCount_Reset();
        int64_t before = HeapCount_Get().live_bytes;
        auto start = std::chrono::steady_clock::now();
        if (!velk_bench_stage(static_cast<int>(chosen->stage), source)) return 1;
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (took.count() < best) best = took.count();
        run_counts = HeapCount_Get();
        run_counts.peak_bytes -= before;
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    double bytes = Source_GetSize(source);
    printf(
        "stage=%s bytes=%.0f best_s=%.6f mb_per_s=%.2f heap_peak_per_byte=%.2f "
        "heap_calls=%lld maxrss_kb=%ld\n",
        chosen->name, bytes, best, bytes / 1e6 / best,
        bytes > 0 ? static_cast<double>(run_counts.peak_bytes) / bytes : 0.0,
        static_cast<long long>(run_counts.calls), usage.ru_maxrss);
    Source_Free(source);
    return 0;
}
