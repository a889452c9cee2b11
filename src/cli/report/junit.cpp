#include "cli/report/junit.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cli/collect/collect.h"
#include "cli/term/style.h"
#include "test/case.h"

namespace velk::cli {

namespace {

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

// Times are added up in whole microseconds, the unit they are written in,
// so that every sum written is exactly the sum of the times written under it.
long long microseconds(double seconds)
{
    return seconds > 0 ? std::llround(seconds * 1e6) : 0;
}

std::string seconds_text(long long micros)
{
    char text[32];
    snprintf(text, sizeof text, "%lld.%06lld", micros / 1000000, micros % 1000000);
    return text;
}

struct Counts {
    long tests = 0;
    long failures = 0;
    long errors = 0;
    long skipped = 0;
    long long micros = 0;
};

void count(const JunitCase &c, Counts *counts)
{
    counts->tests++;
    if (c.skipped)
        counts->skipped++;
    else if (c.result == TEST_FAILED)
        counts->failures++;
    else if (c.result == TEST_ABORTED)
        counts->errors++;
    counts->micros += microseconds(c.seconds);
}

// Each count with its time; skipped only where the schema allows it, on a
// testsuite.
void append_counts(std::string *out, const Counts &counts, bool with_skipped)
{
    append_count(out, "tests", counts.tests);
    append_count(out, "failures", counts.failures);
    append_count(out, "errors", counts.errors);
    if (with_skipped) append_count(out, "skipped", counts.skipped);
    append_attribute(out, "time", seconds_text(counts.micros));
}

void append_case(std::string *out, const std::string &suite, const JunitCase &c)
{
    *out += "    <testcase";
    append_attribute(out, "name", c.name);
    append_attribute(out, "classname", suite);
    append_attribute(out, "file", c.file);
    if (c.line > 0) append_count(out, "line", c.line);
    append_attribute(out, "time", seconds_text(microseconds(c.seconds)));
    if (c.result == TEST_PASSED && !c.skipped) {
        *out += "/>\n";
        return;
    }
    if (c.skipped) {
        *out += ">\n      <skipped";
        append_attribute(out, "message", c.message);
        *out += "/>\n    </testcase>\n";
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

// The suite path with "." components, doubled slashes and a trailing
// slash left out: "./s/" and "s//" name the folder that "s" names.
std::string plain_path(const std::string &path)
{
    std::string out;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(at, end - at);
        if (!part.empty() && part != ".") out += (out.empty() && path[0] != '/' ? "" : "/") + part;
        at = end + 1;
    }
    if (out.empty()) return !path.empty() && path[0] == '/' ? "/" : ".";
    return out;
}

// The path with every symbolic link resolved, or "" when it names nothing.
std::string real_path(const std::string &path)
{
    char *real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return "";
    std::string out = real;
    free(real);
    return out;
}

// Whether the file at real lies in the folder at folder or is that file.
bool lies_in(const std::string &real, const std::string &folder)
{
    if (real.compare(0, folder.size(), folder) != 0) return false;
    return real.size() == folder.size() || folder == "/" || real[folder.size()] == '/';
}

// Whether the file at real is an entry of the folder at folder that the
// folder runs as a suite with or without -r: not hidden, not a backup.
bool entry_of(const std::string &real, const std::string &folder)
{
    if (!lies_in(real, folder) || real.size() <= folder.size() + 1) return false;
    size_t name = folder == "/" ? 1 : folder.size() + 1;
    return real.find('/', name) == std::string::npos &&
           !Check_IsHiddenOrBackup(std::string_view(real).substr(name));
}

// By suite: whether its testsuite is left out, as a suite none of whose
// cases ran under it although some did under another that holds them
// ("velk check -r . sub", "velk check s s/a.velk", "velk check s/a.velk
// s"). A suite that holds no case at all keeps its testsuite, with no test
// in it.
std::vector<char> ran_elsewhere(const std::vector<std::string> &reals,
                                const std::vector<JunitCase> &cases,
                                const std::vector<size_t> &home)
{
    std::vector<long> count(reals.size(), 0);
    for (const JunitCase &c : cases) count[home[static_cast<size_t>(c.suite)]]++;
    std::vector<char> out(reals.size(), 0);
    std::vector<std::string> case_paths;  // resolved once, only when a suite needs them
    for (size_t s = 0; s < reals.size(); s++) {
        const std::string &folder = reals[s];
        if (home[s] != s || count[s] > 0 || folder.empty()) continue;
        if (case_paths.empty())
            for (const JunitCase &c : cases) case_paths.push_back(real_path(c.file));
        // Inside another suite, every case in its folder can have run
        // there; otherwise only its own entries, named on their own,
        // which it runs with or without -r.
        bool inside = false;
        for (size_t t = 0; t < reals.size(); t++)
            inside = inside || (home[t] != s && !reals[t].empty() && lies_in(folder, reals[t]));
        for (const std::string &path : case_paths)
            if (!path.empty() && (inside ? lies_in(path, folder) : entry_of(path, folder)))
                out[s] = 1;
    }
    return out;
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
        size_t n = c < 0x80 ? 0 : Utf8_SequenceLength(text, i);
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
                         const std::vector<JunitCase> &cases)
{
    // The root's time is the sum of the suites', as each suite's is the sum
    // of its cases': with several jobs the wall time of the run is shorter.
    Counts total;
    for (const JunitCase &c : cases) count(c, &total);

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites";
    append_attribute(&out, "name", "velk check");
    append_counts(&out, total, false);
    out += ">\n";
    // A suite given twice (or spelled two ways: "s" and "./s/", through a
    // symbolic link, as an absolute path) is one testsuite, under its first
    // spelling: each case runs once, as a case of either. One that names
    // nothing can match only by its spelling.
    std::vector<std::string> reals;
    for (const std::string &suite : suites) reals.push_back(real_path(suite));
    auto same = [&](size_t s, size_t t) {
        if (reals[s].empty() || reals[t].empty())
            return reals[s].empty() && reals[t].empty() &&
                   plain_path(suites[s]) == plain_path(suites[t]);
        return reals[s] == reals[t];
    };
    std::vector<size_t> home(suites.size());
    for (size_t s = 0; s < suites.size(); s++) {
        home[s] = s;
        for (size_t t = 0; t < s && home[s] == s; t++)
            if (same(t, s)) home[s] = home[t];
    }
    std::vector<char> elsewhere = ran_elsewhere(reals, cases, home);
    auto in = [&](const JunitCase &c, size_t s) { return home[static_cast<size_t>(c.suite)] == s; };
    for (size_t s = 0; s < suites.size(); s++) {
        if (home[s] != s || elsewhere[s] != 0) continue;
        Counts counts;
        for (const JunitCase &c : cases)
            if (in(c, s)) count(c, &counts);
        out += "  <testsuite";
        append_attribute(&out, "name", suites[s]);
        append_counts(&out, counts, true);
        out += ">\n";
        for (const JunitCase &c : cases)
            if (in(c, s)) append_case(&out, suites[s], c);
        out += "  </testsuite>\n";
    }
    out += "</testsuites>\n";
    return out;
}

}  // namespace velk::cli
