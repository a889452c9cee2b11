#pragma once
#include <string>
#include <vector>

#include "velk/utils/error.h"

using namespace velk;

namespace velk::cli {

// The JUnit XML report of a check run: one <testsuite> per SUITE argument,
// one <testcase> per case, a <failure> for a failed case and an <error> for
// an aborted one, with the counts on every suite and on the whole report.

struct JunitCase {
    int suite;            // index into the suite names
    std::string name;     // the file name
    int result;           // a TestResult
    double seconds;       // time the case took
    std::string message;  // failed or aborted: the one-line reason
    std::string detail;   // failed or aborted: the full text, without colour
};

// The report as XML text.
std::string Junit_Render(const std::vector<std::string> &suites,
                         const std::vector<JunitCase> &cases, double seconds);

// Text made safe for XML: markup characters as entities, bytes that XML 1.0
// cannot hold (control characters other than line feed and tab, U+FFFE,
// U+FFFF, broken UTF-8) as U+FFFD, and carriage returns as character references, which
// XML would otherwise turn into line feeds. In an attribute value line feeds
// and tabs become character references too, since XML reads them as blanks
// there.
std::string Junit_Escape(const std::string &text, bool attribute);

}  // namespace velk::cli
