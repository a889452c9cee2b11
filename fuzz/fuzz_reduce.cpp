// Fuzz target: velk reduce's in-process search on one input, read as a
// test case or as plain source as velk reduce reads it. For any input:
// - the search ends without a fault;
// - a failing input gives a result that fails the same way and is no larger;
// - reducing the result again gives it back unchanged.
// An input that does not fail is refused before the search, as by the
// command; its judgement is still made.
#include <cstdint>
#include <string>

#include "cli/reduce/engine.h"
#include "cli/reduce/testers.h"
#include "fuzz_support.h"

using namespace velk;

namespace {

// Inputs longer than this take the search too long for a fuzzing run.
constexpr size_t FUZZ_REDUCE_MAX = 2048;

std::string reduce(const std::string &input, velk::cli::InputKind kind, velk::cli::Tester *tester)
{
    velk::cli::ReduceRun run;
    run.kind = kind;
    run.tester = tester;
    long tries = 0;
    return velk::cli::Reduce_Loop(input, run, &tries);
}

void fuzz_one(const uint8_t *data, size_t size)
{
    using namespace velk::cli;
    if (size > FUZZ_REDUCE_MAX) return;
    std::string input(reinterpret_cast<const char *>(data), size);
    InputKind kind = Reduce_KindOf(input);
    Outcome reference = Reduce_Judge(kind, input);
    if (!reference.fails) return;
    // The input's size picks how much of the failure is kept.
    KeepMode mode = size % 3 == 0   ? KeepMode::SAME
                    : size % 3 == 1 ? KeepMode::HEADING
                                    : KeepMode::ANY;
    LibraryTester tester(kind, reference, mode, 1);
    std::string result = reduce(input, kind, &tester);
    FUZZ_CHECK(result.size() <= input.size());
    FUZZ_CHECK(tester.Judge(result));
    FUZZ_CHECK(Reduce_KindOf(result) == kind);
    FUZZ_CHECK(reduce(result, kind, &tester) == result);
}

}  // namespace

VELK_FUZZ_TARGET(fuzz_one)
