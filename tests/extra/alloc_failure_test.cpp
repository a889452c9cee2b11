// Allocation failure through the whole per-test pipeline: for each case,
// every heap allocation that a run makes is refused in turn (only that one,
// or that one and all after it), and the run must neither crash nor leak nor
// give a wrong verdict. Either the refused block was not needed or was
// degraded (a long message cut to 255 characters) and the case gets its own
// verdict and output, or the case is aborted with one internal error line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "failing_heap.h"
#include "hardening.h"
#include "runner_harness.h"
#include "test/runner.h"
#include "velk/utils/source.h"

using namespace velk;

namespace {

using velk_test::ErrorLine;
using velk_test::LogLine;
using velk_test::TestCaseText;

struct AllocCase {
    const char *name;
    std::string file;  // the test-case file
    int verdict;       // its result when every allocation is granted
    std::string err;   // its exact standard error then
};

// How the case reaches the pipeline.
enum class Entry {
    Loaded,  // runTestSource on a Source made before the countdown is armed
    File,    // runTest on the file, so that loading it can fail too
};

// The lines a run aborted for lack of memory may print instead of its own.
const std::vector<std::string> &MemoryLines()
{
    static const std::vector<std::string> lines = {
        ErrorLine("Internal Error", "No memory."),
        ErrorLine("Internal Error", "Out of memory."),
        ErrorLine("Error", "No memory."),  // a load or a section copy: no stage
        "\033[0;31mInternal Error\033[0m :: Couldn't allocate bump-pointer allocator to hold "
        "the AST.\n",
    };
    return lines;
}

// The error line err with its message cut to the 255 characters that an
// Error record holds inline, as when no block for the whole message is had.
std::string Truncated(const std::string &err)
{
    size_t start = err.find(" :: ");
    if (start == std::string::npos || err.size() < start + 4 + 2) return err;
    std::string message = err.substr(start + 4, err.size() - start - 4 - 2);  // without ".\n"
    if (message.size() <= 255) return err;
    return err.substr(0, start + 4) + message.substr(0, 255) + ".\n";
}

std::string Repeat(const std::string &text, int times)
{
    std::string out;
    for (int i = 0; i < times; i++) out += text;
    return out;
}

// A function with a while loop, a break, a do-while loop and a return of two
// values, called once; its bytecode with labels before and after use.
AllocCase ProgramCase()
{
    std::string source =
        "fun count(n) {\n"
        "    i = 0;\n"
        "    while i < n: {\n"
        "        if i == 5: break;\n"
        "        i = i + 1;\n"
        "    }\n"
        "    do i = i - 1; while i;\n"
        "    return i, 'done';\n"
        "}\n"
        "r = count(10);\n"
        "f = 1.5;\n";
    std::string bytecode =
        "PUSHFUN body, 1; ASS \"count\"; POP 1; JUMP after;\n"
        "body: ASS \"n\"; POP 1;\n"
        "PUSHINT 0; ASS \"i\"; POP 1;\n"
        "loop: PUSHVAR \"i\"; PUSHVAR \"n\"; LSS; JUMPIFNOTANDPOP exit;\n"
        "PUSHVAR \"i\"; PUSHINT 5; EQL; JUMPIFNOTANDPOP skip; JUMP exit;\n"
        "skip: PUSHVAR \"i\"; PUSHINT 1; ADD; ASS \"i\"; POP 1;\n"
        "JUMP loop;\n"
        "exit: PUSHVAR \"i\"; PUSHINT 1; SUB; ASS \"i\"; POP 1;\n"
        "PUSHVAR \"i\"; JUMPIFANDPOP exit;\n"
        "PUSHVAR \"i\"; PUSHSTR \"done\"; RETURN 2;\n"
        "RETURN 0;\n"
        "after: PUSHINT 10; PUSHVAR \"count\"; CALL 1, 1; ASS \"r\"; POP 1;\n"
        "PUSHFLT 1.5; ASS \"f\"; POP 1;\n"
        "RETURN 0";
    return {"program", TestCaseText(source, bytecode), TEST_PASSED, ""};
}

// Enough statements and string data that tokens, tree, code and data all
// spill over into further arena chunks and buckets (each is 4096 bytes).
AllocCase LargeCase()
{
    std::string source, bytecode;
    for (int i = 0; i < 300; i++) {
        std::string n = std::to_string(i);
        source += "v" + n + " = 'item " + n + "';\n";
        bytecode += "PUSHSTR \"item " + n + "\"; ASS \"v" + n + "\"; POP 1;\n";
    }
    std::string long_text = Repeat("x", 4000);
    source += "s = '" + long_text + "'; t = '" + long_text + "';\n";
    bytecode += "PUSHSTR \"" + long_text + "\"; ASS \"s\"; POP 1;\n";
    bytecode += "PUSHSTR \"" + long_text + "\"; ASS \"t\"; POP 1;\n";
    bytecode += "RETURN 0";
    return {"large", TestCaseText(source, bytecode), TEST_PASSED, ""};
}

std::vector<AllocCase> Cases()
{
    const std::string long_name = Repeat("a", 300);
    const std::string long_opcode = Repeat("Q", 300);
    return {
        {"passes", TestCaseText("x = 1;", "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0"), TEST_PASSED,
         ""},
        ProgramCase(),
        LargeCase(),
        {"fails_on_operand", TestCaseText("x = 1;", "PUSHINT 2; ASS \"x\"; POP 1; RETURN 0"),
         TEST_FAILED,
         LogLine("PUSHINT Instructions (at index 0) have different integer operands (at index "
                 "0) (1 != 2)")},
        {"fails_on_size", TestCaseText("x = 1;", "PUSHINT 1; ASS \"x\"; POP 1"), TEST_FAILED,
         LogLine("Executables have different sizes")},
        {"aborts_in_split", "#source\nx;\n", TEST_ABORTED,
         ErrorLine("Error", "Missing #bytecode directive.")},
        {"aborts_in_parse", TestCaseText("x = 1", "RETURN 0"), TEST_ABORTED,
         ErrorLine("Parsing Error",
                   "Source ended right after an expression, where a ';' was expected.")},
        {"aborts_in_parse_long_message", TestCaseText("x = 1 " + long_name + ";", "RETURN 0"),
         TEST_ABORTED,
         ErrorLine("Parsing Error", "Got token \"" + long_name + "\" where \";\" was expected.")},
        {"aborts_in_parse_internal", TestCaseText("x = 99999999999999999999;", "RETURN 0"),
         TEST_ABORTED, ErrorLine("Internal Error", "Integer is too big.")},
        {"aborts_in_compile", TestCaseText("while a: x; break;", "RETURN 0"), TEST_ABORTED,
         ErrorLine("Compilation Error", "Break not inside a loop.")},
        {"aborts_in_compile_function", TestCaseText("fun f(a) { while a: a = 1, 2; }", "RETURN 0"),
         TEST_ABORTED,
         ErrorLine("Compilation Error", "Tuple outside of assignment or return statement.")},
        {"aborts_in_assembly", TestCaseText("x;", "PUSHVAR \"x\"; POP 1; push 1"), TEST_ABORTED,
         ErrorLine("Assemblation Error", "Opcode push doesn't exist.")},
        {"aborts_in_assembly_long_message",
         TestCaseText("x;", "PUSHVAR \"x\"; POP 1; RETURN 0; " + long_opcode), TEST_ABORTED,
         ErrorLine("Assemblation Error", "Opcode " + long_opcode + " doesn't exist.")},
        {"aborts_on_unresolved_labels",
         TestCaseText("x;", "L: PUSHVAR \"x\"; JUMP M; JUMP N; JUMP M; JUMP L"), TEST_ABORTED,
         ErrorLine("Assemblation Error", "2 unresolved labels.")},
        {"aborts_in_builder", TestCaseText("x;", "PUSHINT 1.5"), TEST_ABORTED,
         ErrorLine("Internal Error",
                   "Instruction PUSHINT expects an int as operand 0, but a float was provided "
                   "instead.")},
    };
}

struct Outcome {
    int result = -1;
    std::string out, err;
    long calls = 0;    // allocations the run asked for
    long refused = 0;  // of which refused
    long leaked = 0;   // blocks live after the run that were not before
};

// Runs the case through the pipeline with allocation n refused (0: none).
Outcome RunCase(const AllocCase &c, Entry entry, const std::string &path, long n, Refusal refusal)
{
    Outcome o;
    long live_before = FailingHeap_Live();
    Source *file = nullptr;
    if (entry == Entry::Loaded) {
        Error error;
        Error_Init(&error);
        file = Source_FromString("<case>", c.file.data(), static_cast<int>(c.file.size()), &error);
        Error_Free(&error);
        if (file == nullptr) return o;
    }
    {
        velk_test::OutputCapture capture;
        {
            ArmedHeap armed(n, refusal);
            o.result = file != nullptr ? runTestSource(file) : runTest(path.c_str());
            o.calls = FailingHeap_Calls();
            o.refused = FailingHeap_Refused();
        }
        capture.Take(&o.out, &o.err);
    }
    if (file != nullptr) Source_Free(file);
    o.leaked = FailingHeap_Live() - live_before;
    return o;
}

// How a run with a refused allocation came out.
enum class Verdict {
    Unaffected,   // its own verdict and output: the block was not needed
    Degraded,     // its own verdict, with the long message cut to 255 characters
    MemoryAbort,  // aborted with one internal error line about memory
    Wrong,        // anything else
};

// Judges the run; *why tells what is wrong about a Wrong one.
Verdict Judge(const AllocCase &c, const Outcome &o, std::string *why)
{
    if (!o.out.empty()) {
        *why = "wrote to standard output: " + o.out;
        return Verdict::Wrong;
    }
    if (o.leaked != 0) {
        *why = "leaked " + std::to_string(o.leaked) + " heap blocks";
        return Verdict::Wrong;
    }
    if (o.result == c.verdict && o.err == c.err) return Verdict::Unaffected;
    if (o.result == c.verdict && o.err == Truncated(c.err)) return Verdict::Degraded;
    if (o.result == TEST_ABORTED)
        for (const std::string &line : MemoryLines())
            if (o.err == line) return Verdict::MemoryAbort;
    *why = "result " + std::to_string(o.result) + " (expected " + std::to_string(c.verdict) +
           " or an abort for memory) with standard error:\n" + o.err;
    return Verdict::Wrong;
}

// What one case went through.
struct Exercise {
    long allocations = 0;  // made by the unrestricted run, each refused in turn
    long degraded = 0;     // runs that kept their verdict with a cut message
};

// Runs the case once with every allocation granted, then once for each of
// its allocations with that one refused (and, with FromThenOn, all after
// it), judging every run.
Exercise ExerciseCase(const AllocCase &c, Entry entry, Refusal refusal)
{
    velk_test::TempDir dir;
    std::string path = dir.Write("case", c.file);
    Exercise ex;

    // With every allocation granted the case gets its own verdict and output.
    Outcome full = RunCase(c, entry, path, 0, refusal);
    EXPECT_EQ(full.result, c.verdict) << full.err;
    EXPECT_EQ(full.err, c.err);
    EXPECT_EQ(full.out, "");
    EXPECT_EQ(full.leaked, 0);
    ex.allocations = full.calls;

    for (long n = 1;; n++) {
        Outcome o = RunCase(c, entry, path, n, refusal);
        std::string why;
        Verdict verdict = Judge(c, o, &why);
        if (o.refused == 0) {
            // The run got this far without a refusal: it made n - 1 allocations,
            // as many as the unrestricted one.
            EXPECT_EQ(n - 1, full.calls);
            EXPECT_EQ(verdict, Verdict::Unaffected) << why;
            break;
        }
        EXPECT_NE(verdict, Verdict::Wrong) << c.name << ": allocation " << n << " refused: " << why;
        if (verdict == Verdict::Wrong) break;
        ex.degraded += verdict == Verdict::Degraded;
    }
    return ex;
}

struct Param {
    AllocCase c;
    Entry entry;
    Refusal refusal;
};

std::string NameOf(const Param &p)
{
    return std::string(p.c.name) + (p.entry == Entry::Loaded ? "_loaded" : "_file") +
           (p.refusal == Refusal::Once ? "_once" : "_from_then_on");
}

std::string ParamName(const testing::TestParamInfo<Param> &info)
{
    return NameOf(info.param);
}

void PrintTo(const Param &p, std::ostream *os)
{
    *os << NameOf(p);
}

std::vector<Param> Params()
{
    std::vector<Param> params;
    for (const AllocCase &c : Cases())
        for (Entry entry : {Entry::Loaded, Entry::File})
            for (Refusal refusal : {Refusal::Once, Refusal::FromThenOn})
                params.push_back({c, entry, refusal});
    return params;
}

// The allocations each configuration made, each refused in turn; printed
// when the program ends.
std::vector<std::pair<std::string, long>> allocations_per_param;

class AllocFailure : public testing::TestWithParam<Param> {};

TEST_P(AllocFailure, NoCrashNoLeakNoWrongVerdict)
{
    const Param &p = GetParam();
    Exercise ex = ExerciseCase(p.c, p.entry, p.refusal);
    // A message too long for the record's own buffer needs a block of its own:
    // refusing it cuts the message but keeps the verdict.
    if (Truncated(p.c.err) != p.c.err)
        EXPECT_GT(ex.degraded, 0);
    else
        EXPECT_EQ(ex.degraded, 0);
    allocations_per_param.emplace_back(NameOf(p), ex.allocations);
}

INSTANTIATE_TEST_SUITE_P(Pipeline, AllocFailure, testing::ValuesIn(Params()), ParamName);

// Arena memory comes from the heap in chunks of 4096 bytes, so a refused
// heap allocation fails whichever arena allocation needed the next chunk.
// Filler statements in front of a case move that boundary across every
// allocation of the tokenizer, the parser, the code generator and the
// assembler in turn: a filler statement takes about 160 bytes of tokens and
// as many of tree, and a longer name moves the tree by 8 bytes more.
AllocCase WithFiller(const AllocCase &c, const std::string &source, const std::string &bytecode,
                     int statements, const std::string &name)
{
    std::string source_filler, bytecode_filler;
    for (int i = 0; i < statements; i++) {
        source_filler += name + " = 1;\n";
        bytecode_filler += "PUSHINT 1; ASS \"" + name + "\"; POP 1;\n";
    }
    AllocCase out = c;
    out.file = TestCaseText(source_filler + source, bytecode_filler + bytecode);
    return out;
}

struct SweepCase {
    AllocCase c;         // verdict and output; its file is remade with filler
    std::string source;  // the two sections that follow the filler
    std::string bytecode;
};

std::vector<SweepCase> SweepCases()
{
    AllocCase program = ProgramCase();
    size_t split = program.file.find("\n#bytecode\n");
    return {
        {program, program.file.substr(8, split - 8), program.file.substr(split + 11)},
        {{"aborts_in_compile_function", "", TEST_ABORTED,
          ErrorLine("Compilation Error", "Tuple outside of assignment or return statement.")},
         "fun f(a) { while a: a = 1, 2; }",
         "RETURN 0"},
        {{"aborts_on_unresolved_labels", "", TEST_ABORTED,
          ErrorLine("Assemblation Error", "2 unresolved labels.")},
         "x;",
         "L: PUSHVAR \"x\"; JUMP M; JUMP N; JUMP M; JUMP L"},
    };
}

// Filler counts swept: enough for the token and tree offsets to run through
// every residue of the 4096-byte chunk at the filler's granularity.
constexpr int kSweepStatements = 64;

void PrintTo(const SweepCase &sweep, std::ostream *os)
{
    *os << sweep.c.name;
}

class AllocBoundarySweep : public testing::TestWithParam<std::tuple<SweepCase, Refusal>> {};

TEST_P(AllocBoundarySweep, EveryChunkBoundaryFailsCleanly)
{
    const auto &[sweep, refusal] = GetParam();
    long allocations = 0;
    for (const std::string name :
         {"v", "vvvvvvvvv", "vvvvvvvvvvvvvvvvv", "vvvvvvvvvvvvvvvvvvvvvvvvv"})
        for (int k = 0; k < kSweepStatements && !HasFailure(); k++)
            allocations += ExerciseCase(WithFiller(sweep.c, sweep.source, sweep.bytecode, k, name),
                                        Entry::Loaded, refusal)
                               .allocations;
    allocations_per_param.emplace_back(std::string("sweep_") + sweep.c.name +
                                           (refusal == Refusal::Once ? "_once" : "_from_then_on"),
                                       allocations);
}

INSTANTIATE_TEST_SUITE_P(Pipeline, AllocBoundarySweep,
                         testing::Combine(testing::ValuesIn(SweepCases()),
                                          testing::Values(Refusal::Once, Refusal::FromThenOn)),
                         [](const testing::TestParamInfo<std::tuple<SweepCase, Refusal>> &info) {
                             return std::string(std::get<0>(info.param).c.name) +
                                    (std::get<1>(info.param) == Refusal::Once ? "_once"
                                                                              : "_from_then_on");
                         });

// A truncated message reads as the first 255 characters of the whole one.
TEST(AllocFailureSupport, TruncatedCutsTheMessageOnly)
{
    std::string message(300, 'm');
    EXPECT_EQ(Truncated(ErrorLine("Parsing Error", message + ".")),
              ErrorLine("Parsing Error", message.substr(0, 255) + "."));
    EXPECT_EQ(Truncated(ErrorLine("Parsing Error", "short.")),
              ErrorLine("Parsing Error", "short."));
}

class RunCountReport : public testing::Environment {
   public:
    void TearDown() override
    {
        long total = 0;
        for (const auto &[name, calls] : allocations_per_param) {
            printf("[ alloc    ] %-52s %4ld allocations, each refused in turn\n", name.c_str(),
                   calls);
            total += calls;
        }
        printf("[ alloc    ] %zu configurations, %ld refused allocations in all\n",
               allocations_per_param.size(), total);
    }
};
const auto *const report = testing::AddGlobalTestEnvironment(new RunCountReport);

}  // namespace
