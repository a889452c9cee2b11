#include "test/runner.h"

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "assembler/assemble.h"
#include "common/equiv.h"
#include "compiler/compile.h"
#include "compiler/parse.h"
#include "test/diag.h"
#include "test/testcase.h"
#include "utils/assert.h"
#include "utils/bpalloc.h"

// Every test path is built in one fixed buffer, so that the walk allocates
// nothing per entry: the folder prefix and the entry name together may have
// at most 1023 characters, and longer ones are refused.
constexpr size_t PATH_BUFFER_SIZE = 1024;

// The line prefix of the comparison's log line.
constexpr const char *LOG_PREFIX = "  \033[0;37mLog\033[0m :: ";

namespace {

// The four counts of one suite run.
struct SuiteCounts {
    int64_t total;
    int64_t passed;
    int64_t failed;
    int64_t aborted;
};

}  // namespace

Executable *build(Source *source)
{
    BPAlloc *alloc = BPAlloc_Init(-1);
    if (alloc == nullptr) {
        diag_printf(
            "\033[0;31mInternal Error\033[0m :: Couldn't allocate bump-pointer allocator to hold "
            "the AST.\n");
        return nullptr;
    }

    Error error;
    Error_Init(&error);
    AST *ast = parse(source, alloc, &error);
    if (ast == nullptr) {
        VELK_ASSERT(error.occurred);
        print_error("Parsing", &error);
        Error_Free(&error);
        BPAlloc_Free(alloc);
        return nullptr;
    }

    // The tree dies with the arena; the executable owns its memory.
    Executable *exe = compile(ast, alloc, &error);
    BPAlloc_Free(alloc);
    if (exe == nullptr) {
        VELK_ASSERT(error.occurred);
        print_error("Compilation", &error);
        Error_Free(&error);
        return nullptr;
    }
    Error_Free(&error);
    return exe;
}

// Compares the two programs. A passing test writes nothing, so the first call
// has no log; only a difference flushes standard output and asks again with
// the log, keeping the log line before the test's result line.
static bool equivalent(Executable *compiled, Executable *assembled)
{
    if (Executable_Equiv(compiled, assembled, nullptr, LOG_PREFIX)) return true;
    fflush(stdout);
    Executable_Equiv(compiled, assembled, stderr, LOG_PREFIX);
    return false;
}

// Compiles, assembles and compares the two sections of a split test case, and
// releases both sections.
static int run_sections(TestCase *testcase)
{
    Executable *compiled = build(testcase->source);
    if (compiled == nullptr) {
        Source_Free(testcase->source);
        Source_Free(testcase->bytecode);
        return TEST_ABORTED;
    }

    Error error;
    Error_Init(&error);
    Executable *assembled = assemble(testcase->bytecode, &error);
    if (assembled == nullptr) {
        print_error("Assemblation", &error);
        Error_Free(&error);
        Executable_Free(compiled);
        Source_Free(testcase->source);
        Source_Free(testcase->bytecode);
        return TEST_ABORTED;
    }
    Error_Free(&error);

    bool same = equivalent(compiled, assembled);
    Executable_Free(compiled);
    Executable_Free(assembled);
    Source_Free(testcase->source);
    Source_Free(testcase->bytecode);
    return same ? TEST_PASSED : TEST_FAILED;
}

int runTestSource(Source *file)
{
    TestCase testcase;
    if (!parseTestCaseSource(file, &testcase)) return TEST_ABORTED;
    return run_sections(&testcase);
}

int runTest(const char *path)
{
    Error error;
    Error_Init(&error);
    Source *file = Source_FromFile(path, &error);
    if (file == nullptr) {
        print_error(nullptr, &error);
        Error_Free(&error);
        return TEST_ABORTED;
    }
    Error_Free(&error);

    TestCase testcase;
    bool split = parseTestCaseSource(file, &testcase);
    // The sections are copies: the whole file is not needed any more.
    Source_Free(file);
    if (!split) return TEST_ABORTED;
    return run_sections(&testcase);
}

// Writes "<head><name>)" and a newline. One line per test: plain writes of
// the three pieces cost a fraction of formatting them with printf.
static void print_result_line(const char *head, const char *name)
{
    fputs(head, stdout);
    fputs(name, stdout);
    fputs(")\n", stdout);
}

// Prints the result line of one test and counts it.
static void report_result(int result, const char *name, SuiteCounts *counts)
{
    switch (result) {
        case TEST_PASSED:
            print_result_line(" \033[0;34mTest\033[0m :: Passed (", name);
            counts->passed++;
            break;
        case TEST_FAILED:
            print_result_line(" \033[0;33mTest\033[0m :: Failed (", name);
            counts->failed++;
            break;
        default:
            print_result_line(" \033[0;31mTest\033[0m :: Aborted (", name);
            counts->aborted++;
            break;
    }
    counts->total++;
}

static void print_summary(const SuiteCounts &counts)
{
    printf("\n");
    printf("@-----SUMMARY-----@\n");
    printf("| Total   : %-3ld   |\n", static_cast<long>(counts.total));
    printf("| Passed  : %-3ld   |\n", static_cast<long>(counts.passed));
    printf("| Failed  : %-3ld   |\n", static_cast<long>(counts.failed));
    printf("| Aborted : %-3ld   |\n", static_cast<long>(counts.aborted));
    printf("@-----------------@\n");
}

// Runs one folder entry, unless it is not a regular file as the listing
// reports it (no status query is made) or its path would not fit the buffer.
static void run_entry(const dirent *entry, char *path, size_t prefix_len, SuiteCounts *counts)
{
    if (entry->d_type != DT_REG) {
        diag_printf("  \033[0;37mLog\033[0m :: Skipping '%s' (not a regular file).\n",
                    entry->d_name);
        return;
    }
    size_t name_len = strlen(entry->d_name);
    if (prefix_len + name_len >= PATH_BUFFER_SIZE) {
        diag_printf("  \033[0;37mLog\033[0m :: Skipping '%s' (path is too long).\n", entry->d_name);
        return;
    }
    memcpy(path + prefix_len, entry->d_name, name_len + 1);
    report_result(runTest(path), entry->d_name, counts);
}

void runTestSuite(const char *path)
{
    DIR *dir = opendir(path);
    if (dir == nullptr) {
        diag_printf("\033[0;31mError\033[0m :: Failed to open folder '%s'.\n", path);
        return;
    }

    SuiteCounts counts = {0, 0, 0, 0};
    // One trailing slash is dropped, since one is appended below; "a//" keeps one.
    size_t len = strlen(path);
    if (len != 0 && path[len - 1] == '/') len--;
    if (len + 2 > PATH_BUFFER_SIZE) {
        diag_printf("\033[0;31mError\033[0m :: Suite folder name is too long\n");
        closedir(dir);
        return;
    }

    char test_path[PATH_BUFFER_SIZE];
    memcpy(test_path, path, len);
    test_path[len] = '/';
    test_path[len + 1] = '\0';
    size_t prefix_len = len + 1;

    while (const dirent *entry = readdir(dir)) run_entry(entry, test_path, prefix_len, &counts);

    print_summary(counts);
    closedir(dir);
}
