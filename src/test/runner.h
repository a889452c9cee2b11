#pragma once
#include "velk/common/executable.h"
#include "test/case_pipeline.h"
#include "test/testcase.h"
#include "velk/utils/error.h"
#include "velk/utils/source.h"

namespace velk {

// The suite runner: walks a folder, runs every regular file through the case
// pipeline and prints what each run found in velk-test's defined form.

// Runs the suite in folder path, printing result lines and the summary box.
void runTestSuite(const char *path);
// Runs the test case stored in the file path; returns a TestResult.
int runTest(const char *path);
// Runs an already loaded test-case file (the caller keeps its reference); returns a TestResult.
int runTestSource(Source *file);
// Compiles the #source section; null after printing why.
Executable *build(Source *source);
// Splits source into its two sections; on false it has printed its message
// and left nothing to release.
bool parseTestCaseSource(Source *source, TestCase *testcase);
// Prints err as one line on standard error, headed by stage (may be null).
void print_error(const char *stage, Error *error);
// Prints on standard error what stopped or failed the run in result, as
// velk-test does before the result line; returns its TestResult.
int printCaseResult(CaseResult *result);

}  // namespace velk
