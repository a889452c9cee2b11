#pragma once
#include <string>

#include "cli/collect/collect.h"
#include "cli/model/pipeline.h"
#include "cli/report/junit.h"

// One case of velk check: run, judged, and described as its part of the
// output (and, with --bless, rewritten).

namespace velk::cli {

// What every case's run needs to know besides its file.
struct CheckSettings {
    bool colour;  // paint standard output
    bool quiet;
    bool bless;
    bool junit;        // keep the plain texts for the JUnit report
    bool unified;      // --diff=unified: a unified diff instead of the aligned view
    bool dry_run;      // --bless --dry-run: print what a bless would change
    int max_failures;  // stop after this many failed or aborted cases; 0: never
    bool time;         // keep every case's time
};

// What one case's run left to print and to count.
struct CaseReport {
    int result = TEST_ABORTED;
    bool rewritten = false;
    // --bless --dry-run showed the rewrite of its file.
    bool would_rewrite = false;
    bool xfail = false;      // marked as expected to fail, and it did: a success of its own
    std::string path;        // the case as shown
    std::string text;        // this case's part of standard output
    std::string bless_note;  // --bless: why the file was not rewritten, or a warning
    bool aligned = false;    // text shows both programs aligned (a failed case's view)
    JunitCase junit;
};

// The case's run and report. A failed allocation stops only this case,
// reported as the library reports one; should even that report find no
// memory, the case is counted as aborted without text.
CaseReport Report_Case(const CaseFile &file, const CheckSettings &settings);

}  // namespace velk::cli
