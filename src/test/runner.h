#pragma once
#include "common/executable.h"
#include "utils/source.h"

// The suite runner: walks a folder and runs every regular file as a test case.

// Result codes of one test.
enum TestResult {
    TEST_PASSED = 0,
    TEST_FAILED = 1,
    TEST_ABORTED = 2,
};

// Runs the suite in folder path, printing result lines and the summary box.
void runTestSuite(const char *path);
// Runs the test case stored in the file path; returns a TestResult.
int runTest(const char *path);
// Runs an already loaded test-case file (the caller keeps its reference); returns a TestResult.
int runTestSource(Source *file);
// Compiles the #source section; null after printing why.
Executable *build(Source *source);
