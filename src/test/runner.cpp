#include "test/runner.h"

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "velk/common/equiv.h"
#include "test/diag.h"
#include "velk/utils/assert.h"

namespace velk {

using namespace std::string_view_literals;

// Every test path is built in one fixed buffer, so that the walk allocates
// nothing per entry: the folder prefix and the entry name together may have
// at most 1023 characters, and longer ones are refused.
constexpr size_t PATH_BUFFER_SIZE = 1024;

// The line prefix of the comparison's log line.
#define LOG_PREFIX "  " VELK_GREY "Log" VELK_RESET " :: "

namespace {

// The four counts of one suite run.
struct SuiteCounts {
    int64_t total;
    int64_t passed;
    int64_t failed;
    int64_t aborted;
};

void print_abort(CaseResult *result)
{
    Error *error = &result->error;
    VELK_ASSERT(error->occurred);
    if (CaseResult_MessageIsFinal(result))
        diag_printf(VELK_RED "Error" VELK_RESET " :: %s\n", error->message);
    else
        print_error(CaseStage_Name(result->stage, result->compile_step), error);
}

// The comparison's line; a run without memory to describe the difference
// compares again straight into standard error.
void print_log(CaseResult *result)
{
    fflush(stdout);
    if (result->log != nullptr) {
        fputs(LOG_PREFIX, stderr);
        fwrite(result->log, 1, result->log_length, stderr);
        fputc('\n', stderr);
    } else {
        Executable_Equiv(result->compiled, result->assembled, stderr, LOG_PREFIX);
    }
}

}  // namespace

int printCaseResult(CaseResult *result)
{
    if (result->verdict == TEST_ABORTED) print_abort(result);
    if (result->verdict == TEST_FAILED) print_log(result);
    return result->verdict;
}

Executable *build(Source *source)
{
    Error error;
    Error_Init(&error);
    CompileStep step = CompileStep_NONE;
    Executable *exe = compile_source(source, &step, &error);
    if (exe == nullptr) print_error(CaseStage_Name(CaseStage_COMPILE, step), &error);
    Error_Free(&error);
    return exe;
}

int runTestSource(Source *file)
{
    CaseResult result;
    CasePipeline_RunSource(file, &result);
    int verdict = printCaseResult(&result);
    CaseResult_Release(&result);
    return verdict;
}

int runTest(const char *path)
{
    CaseResult result;
    CasePipeline_RunFile(path, &result);
    int verdict = printCaseResult(&result);
    CaseResult_Release(&result);
    return verdict;
}

// runTest with the caller's record, empty before and after.
static int run_test_into(const char *path, CaseResult *result)
{
    CasePipeline_RunFileIntoEmpty(path, result);
    int verdict = printCaseResult(result);
    CaseResult_Release(result);
    return verdict;
}

bool parseTestCaseSource(Source *source, TestCase *testcase)
{
    const char *str = Source_GetBody(source);
    VELK_ASSERT(str != NULL);
    size_t len = static_cast<size_t>(Source_GetSize(source));

    Error error;
    Error_Init(&error);
    TestCaseSections sections;
    if (!splitTestCaseText(str, len, &sections, &error)) {
        // As printCaseResult prints a splitter message: no period added.
        diag_printf(VELK_RED "Error" VELK_RESET " :: %s\n", error.message);
        Error_Free(&error);
        return false;
    }
    if (!copyTestCaseSections(str, sections, testcase, &error)) {
        print_error(nullptr, &error);
        Error_Free(&error);
        return false;
    }
    Error_Free(&error);
    return true;
}

void print_error(const char *stage, Error *error)
{
    VELK_ASSERT(error != NULL);
    VELK_ASSERT(error->message != NULL);
    const char *qualifier = CaseFailure_Qualifier(stage, error);
    if (qualifier == nullptr)
        diag_printf(VELK_RED "Error" VELK_RESET " :: %s.\n", error->message);
    else
        diag_printf(VELK_RED "%s Error" VELK_RESET " :: %s.\n", qualifier, error->message);
}

// Writes "<head><name>)" and a newline. One line per test: the line is put
// together on the stack and handed to stdio in one write, which costs a
// fraction of formatting it with printf and half of writing its three pieces.
// Both lengths are known already: the head's is a constant, the name's the
// folder walk's.
static void print_result_line(std::string_view head, const char *name, size_t name_length)
{
    static const char tail[] = ")\n";
    char line[512];
    if (head.size() + name_length + sizeof tail > sizeof line) {
        fwrite(head.data(), 1, head.size(), stdout);
        fputs(name, stdout);
        fputs(tail, stdout);
        return;
    }
    // The line is a counted run of bytes for fwrite, never a C string.
    memcpy(line, head.data(), head.size());         // NOLINT(bugprone-not-null-terminated-result)
    memcpy(line + head.size(), name, name_length);  // NOLINT(bugprone-not-null-terminated-result)
    memcpy(line + head.size() + name_length, tail, sizeof tail - 1);
    fwrite(line, 1, head.size() + name_length + sizeof tail - 1, stdout);
}

// Prints the result line of the test named name (name_length bytes) and
// counts it.
static void report_result(int result, const char *name, size_t name_length, SuiteCounts *counts)
{
    switch (result) {
        case TEST_PASSED:
            print_result_line(" " VELK_BLUE "Test" VELK_RESET " :: Passed ("sv, name, name_length);
            counts->passed++;
            break;
        case TEST_FAILED:
            print_result_line(" " VELK_YELLOW "Test" VELK_RESET " :: Failed ("sv, name,
                              name_length);
            counts->failed++;
            break;
        default:
            print_result_line(" " VELK_RED "Test" VELK_RESET " :: Aborted ("sv, name, name_length);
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
// result is the suite's one record, empty between entries.
static void run_entry(const dirent *entry, char *path, size_t prefix_len, CaseResult *result,
                      SuiteCounts *counts)
{
    if (entry->d_type != DT_REG) {
        diag_printf("  " VELK_GREY "Log" VELK_RESET " :: Skipping '%s' (not a regular file).\n",
                    entry->d_name);
        return;
    }
    size_t name_len = strlen(entry->d_name);
    if (prefix_len + name_len >= PATH_BUFFER_SIZE) {
        diag_printf("  " VELK_GREY "Log" VELK_RESET " :: Skipping '%s' (path is too long).\n",
                    entry->d_name);
        return;
    }
    memcpy(path + prefix_len, entry->d_name, name_len + 1);
    report_result(run_test_into(path, result), entry->d_name, name_len, counts);
}

void runTestSuite(const char *path)
{
    DIR *dir = opendir(path);
    if (dir == nullptr) {
        diag_printf(VELK_RED "Error" VELK_RESET " :: Failed to open folder '%s'.\n", path);
        return;
    }

    SuiteCounts counts = {0, 0, 0, 0};
    // One trailing slash is dropped, since one is appended below; "a//" keeps one.
    size_t len = strlen(path);
    if (len != 0 && path[len - 1] == '/') len--;
    if (len + 2 > PATH_BUFFER_SIZE) {
        diag_printf(VELK_RED "Error" VELK_RESET " :: Suite folder name is too long\n");
        closedir(dir);
        return;
    }

    char test_path[PATH_BUFFER_SIZE];
    memcpy(test_path, path, len);
    test_path[len] = '/';
    test_path[len + 1] = '\0';
    size_t prefix_len = len + 1;

    // One record for the whole suite; each entry leaves it empty again, so
    // there is nothing to release after the last.
    CaseResult result;
    CaseResult_Init(&result);
    while (const dirent *entry = readdir(dir))
        run_entry(entry, test_path, prefix_len, &result, &counts);

    print_summary(counts);
    closedir(dir);
}

}  // namespace velk
