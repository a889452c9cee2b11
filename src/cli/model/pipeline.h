#pragma once
#include <string>

#include "velk/common/executable.h"
#include "test/case.h"
#include "velk/utils/source.h"

namespace velk::cli {

// One test case through velk-test's case pipeline (test/case_pipeline.h),
// with every message turned into text, so that cases can run on several
// threads and still be reported in one fixed order.

// Which text of a case a failure's place lies in.
enum class FailureText {
    FILE,      // the whole file (the splitter's places, and a plain source file's)
    SOURCE,    // the #source section
    BYTECODE,  // the #bytecode section
};

// What stopped a stage, headed and worded as velk-test prints it: the heading
// "Parsing Error" and the message "Missing \")\", after sub-expression.", and
// where it happened.
struct StageFailure {
    std::string heading;
    std::string message;
    int pos_offset = -1;  // the place in that text, as the stage reported it; -1: none
    int pos_length = 0;
    FailureText text = FailureText::FILE;
};

// Parses and compiles the Velk text of source; null with *failure filled.
Executable *Pipeline_Compile(Source *source, StageFailure *failure);

// Assembles the bytecode text of source; null with *failure filled.
Executable *Pipeline_Assemble(Source *source, StageFailure *failure);

// Whether the two programs are equivalent; on a difference *log gets the
// comparison's line, without prefix and line feed.
bool Pipeline_Compare(Executable *compiled, Executable *assembled, std::string *log);

// Everything one test case's run produced.
struct CaseRun {
    int result = TEST_ABORTED;         // a TestResult
    CaseStage stage = CaseStage_LOAD;  // the last stage that ran
    StageFailure failure;              // aborted: what stopped the case
    std::string log;                   // failed: the comparison's line
    Source *file = nullptr;            // the whole file, once loaded
    TestCaseSections sections = {};    // where the sections lie, once split
    Executable *compiled = nullptr;    // both set when the comparison ran
    Executable *assembled = nullptr;
};

// Runs the test case in the file path. The caller releases run with
// CaseRun_Release, whatever the result.
void CaseRun_Execute(const char *path, CaseRun *run);
// Runs an already loaded case file (the caller keeps its reference).
void CaseRun_ExecuteSource(Source *file, CaseRun *run);
void CaseRun_Release(CaseRun *run);
// Releases the run's programs alone, keeping its file and sections.
void CaseRun_ReleasePrograms(CaseRun *run);

}  // namespace velk::cli
