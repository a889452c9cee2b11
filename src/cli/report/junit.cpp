#include "cli/report/junit.h"

#include <cstdio>

#include "test/case.h"

using namespace velk;

namespace velk::cli {

namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0 when none
// starts there (an overlong form, a surrogate, a value past U+10FFFF, a
// stray or missing continuation byte).
size_t utf8_sequence(const std::string &text, size_t i)
{
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n;
    unsigned int min;
    unsigned int value;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, min = 0x80, value = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, min = 0x800, value = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, min = 0x10000, value = c & 0x07u;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; k++) {
        unsigned char d = static_cast<unsigned char>(text[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        value = (value << 6) | (d & 0x3Fu);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return n;
}

void append_attribute(std::string *out, const char *name, const std::string &value)
{
    *out += ' ';
    *out += name;
    *out += "=\"";
    *out += Junit_Escape(value, true);
    *out += '"';
}

void append_count(std::string *out, const char *name, long count)
{
    append_attribute(out, name, std::to_string(count));
}

std::string seconds_text(double seconds)
{
    char text[32];
    snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

struct Counts {
    long tests = 0;
    long failures = 0;
    long errors = 0;
    double seconds = 0;
};

void count(const JunitCase &c, Counts *counts)
{
    counts->tests++;
    if (c.result == TEST_FAILED) counts->failures++;
    if (c.result == TEST_ABORTED) counts->errors++;
    counts->seconds += c.seconds;
}

void append_counts(std::string *out, const Counts &counts)
{
    append_count(out, "tests", counts.tests);
    append_count(out, "failures", counts.failures);
    append_count(out, "errors", counts.errors);
    append_count(out, "skipped", 0);
}

void append_case(std::string *out, const std::string &suite, const JunitCase &c)
{
    *out += "    <testcase";
    append_attribute(out, "name", c.name);
    append_attribute(out, "classname", suite);
    append_attribute(out, "time", seconds_text(c.seconds));
    if (c.result == TEST_PASSED) {
        *out += "/>\n";
        return;
    }
    const char *element = c.result == TEST_FAILED ? "failure" : "error";
    *out += ">\n      <";
    *out += element;
    append_attribute(out, "message", c.message);
    append_attribute(out, "type", c.result == TEST_FAILED ? "failed" : "aborted");
    *out += ">";
    *out += Junit_Escape(c.detail, false);
    *out += "</";
    *out += element;
    *out += ">\n    </testcase>\n";
}

}  // namespace

std::string Junit_Escape(const std::string &text, bool attribute)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '&':
                out += "&amp;";
                continue;
            case '<':
                out += "&lt;";
                continue;
            case '>':
                out += "&gt;";
                continue;
            case '"':
                out += "&quot;";
                continue;
            case '\'':
                out += "&apos;";
                continue;
            case '\r':
                out += "&#13;";
                continue;
            case '\n':
                out += attribute ? "&#10;" : "\n";
                continue;
            case '\t':
                out += attribute ? "&#9;" : "\t";
                continue;
            default:
                break;
        }
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
            continue;
        }
        // Control characters, malformed UTF-8, and U+FFFE and U+FFFF (well-formed
        // but no XML 1.0 character) become U+FFFD.
        size_t n = c < 0x80 ? 0 : utf8_sequence(text, i);
        bool xml_char =
            n > 0 && !(n == 3 && c == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                       static_cast<unsigned char>(text[i + 2]) >= 0xBE);
        if (xml_char)
            out.append(text, i, n);
        else
            out += "\xEF\xBF\xBD";
        if (n > 0) i += n - 1;
    }
    return out;
}

std::string Junit_Render(const std::vector<std::string> &suites,
                         const std::vector<JunitCase> &cases, double seconds)
{
    Counts total;
    for (const JunitCase &c : cases) count(c, &total);

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites";
    append_attribute(&out, "name", "velk check");
    append_counts(&out, total);
    append_attribute(&out, "time", seconds_text(seconds));
    out += ">\n";
    for (size_t s = 0; s < suites.size(); s++) {
        Counts counts;
        for (const JunitCase &c : cases)
            if (c.suite == static_cast<int>(s)) count(c, &counts);
        out += "  <testsuite";
        append_attribute(&out, "name", suites[s]);
        append_counts(&out, counts);
        append_attribute(&out, "time", seconds_text(counts.seconds));
        out += ">\n";
        for (const JunitCase &c : cases)
            if (c.suite == static_cast<int>(s)) append_case(&out, suites[s], c);
        out += "  </testsuite>\n";
    }
    out += "</testsuites>\n";
    return out;
}

}  // namespace velk::cli
