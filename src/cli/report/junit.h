#pragma once
#include <string>
#include <vector>

#include "velk/utils/error.h"

namespace velk::cli {

// The JUnit XML report of a check run: one <testsuite> per SUITE argument
// (one for an argument given twice, or spelled two ways: "s" and "./s/", a
// symbolic link to s and s, its absolute path and its relative one; none
// for a suite whose cases all ran under another that holds them), one
// <testcase> per case, a <failure> for a failed case, an <error> for an
// aborted one and a <skipped> for one that did not run or was expected to
// fail, with the counts on every suite and on the whole report. It keeps to
// the attributes of the JUnit schema CI servers validate with: the root
// takes no skipped count, and every time is the sum of the times under it.

struct JunitCase {
    int suite = 0;         // index into the suite names
    std::string name;      // the file name
    std::string file;      // the case's path as shown
    long line = 0;         // the line a diagnostic or the first difference names; 0: none
    int result = 0;        // a TestResult
    bool skipped = false;  // not run, or expected to fail: message says why
    double seconds = 0;    // time the case took
    std::string message;   // failed, aborted or skipped: the one-line reason
    std::string detail;    // failed or aborted: the full text, without colour
};

// The skipped message of a case that a failure limit kept from running.
constexpr const char *JUNIT_NOT_RUN = "not run: the run stopped at its failure limit";

// The report as XML text.
std::string Junit_Render(const std::vector<std::string> &suites,
                         const std::vector<JunitCase> &cases);

// Text made safe for XML: markup characters as entities, bytes that XML 1.0
// cannot hold (control characters other than line feed and tab, U+FFFE,
// U+FFFF, broken UTF-8) as U+FFFD, and carriage returns as character references, which
// XML would otherwise turn into line feeds. In an attribute value line feeds
// and tabs become character references too, since XML reads them as blanks
// there.
std::string Junit_Escape(const std::string &text, bool attribute);

}  // namespace velk::cli
