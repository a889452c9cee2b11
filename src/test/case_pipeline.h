#pragma once
#include "velk/common/executable.h"
#include "velk/compiler/compile.h"
#include "test/testcase.h"
#include "velk/utils/error.h"
#include "velk/utils/source.h"

namespace velk {

// One test case through load, split, compile, assemble and compare, with
// everything the run found kept as data: velk-test prints it in its defined
// form, velk in its own, and tests and fuzz targets read it directly.

// The stages of a case, in the order they run.
enum CaseStage {
    CaseStage_LOAD = 0,      // reading the file
    CaseStage_SPLIT = 1,     // finding the #source and #bytecode sections
    CaseStage_COMPILE = 2,   // parsing and compiling the #source section
    CaseStage_ASSEMBLE = 3,  // assembling the #bytecode section
    CaseStage_COMPARE = 4,   // comparing the two programs
};

// What a case came to; the values are velk-test's result codes.
enum TestResult {
    TEST_PASSED = 0,
    TEST_FAILED = 1,
    TEST_ABORTED = 2,
};

// Everything one run produced. The record holds its Error in place (the
// message may point into it), so it is filled where it lies and never copied;
// CaseResult_Release gives back what it holds.
struct CaseResult {
    CaseStage stage;            // the last stage that ran
    TestResult verdict;         // aborted: stage failed and error says why
    Error error;                // the failing stage's report; its position is
                                // relative to that stage's text (the section
                                // for compile and assemble, the file for split)
    CompileStep compile_step;   // compile stage: which half refused the text
    bool section_copy_failed;   // split stage: the sections were found but
                                // could not be copied (error is then internal)
    Source *file;               // the whole case file, once loaded
    TestCaseSections sections;  // where the sections lie in file, once split
    Source *source;             // the #source section ("<input>"), once split
    Source *bytecode;           // the #bytecode section ("<output>"), once split
    Executable *compiled;       // set once the compile stage succeeded
    Executable *assembled;      // set once the assemble stage succeeded
    // failed: the comparison's line, without prefix or final line feed, in a
    // heap block of log_length bytes and a zero byte; null when there was no
    // memory to describe the difference (compare the executables again).
    char *log;
    size_t log_length;
};

// Loads the file path and runs it. The caller releases result with
// CaseResult_Release, whatever the verdict.
void CasePipeline_RunFile(const char *path, CaseResult *result);
// Makes result an empty record, as CaseResult_Release leaves one.
void CaseResult_Init(CaseResult *result);
// CasePipeline_RunFile into a record that is already empty (made so by
// CaseResult_Init or CaseResult_Release): a caller running many files keeps
// one record and does not clear it twice for each.
void CasePipeline_RunFileIntoEmpty(const char *path, CaseResult *result);
// Runs an already loaded case file; result takes a reference of its own.
void CasePipeline_RunSource(Source *file, CaseResult *result);
// Releases what result holds and leaves it empty.
void CaseResult_Release(CaseResult *result);
// The compare stage alone: whether the two programs are equivalent. On a
// difference *log is set as CaseResult's log is (a heap block to free, or
// null when there was no memory to describe it).
bool CasePipeline_Compare(Executable *compiled, Executable *assembled, char **log,
                          size_t *log_length);

// The name velk-test heads a failure of the stage with: "Parsing" or
// "Compilation" (by step) for compile, "Assemblation" for assemble, null for
// load and split, whose failures are headed plainly.
const char *CaseStage_Name(CaseStage stage, CompileStep step);
// The word before "Error" in the heading of a report made at the stage named
// stage_name (null: none): null for a plain "Error" heading, "Internal" for an
// internal report of a named stage, else stage_name itself.
const char *CaseFailure_Qualifier(const char *stage_name, const Error *error);
// Whether the failure's message is printed as it is: the splitter's own
// messages carry their closing period (or none); every other gets one added.
bool CaseResult_MessageIsFinal(const CaseResult *result);

}  // namespace velk
