// The example suites of the repository: examples/suite must pass whole, and
// every case of examples/broken must give the result that
// examples/broken.expected states for it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "velk/assembler/assemble.h"
#include "velk/common/equiv.h"
#include "listing.h"
#include "runner_harness.h"
#include "test/runner.h"
#include "test/testcase.h"

using namespace velk;

namespace {

using namespace velk_test;

// Both folders and the result list are found from the source tree that VELK_SOURCE_DIR names, so
// the tests do not depend on the directory they are started from.
const std::string SUITE = std::string(VELK_SOURCE_DIR) + "/examples/suite";
const std::string BROKEN = std::string(VELK_SOURCE_DIR) + "/examples/broken";
const std::string BROKEN_EXPECTED = std::string(VELK_SOURCE_DIR) + "/examples/broken.expected";

// The regular files of folder, in listing order.
std::vector<std::string> TestFiles(const std::string &folder)
{
    std::vector<std::string> files;
    // Only the two dot entries are filtered out. Every other entry that ListingOrder gives is
    // taken to be a test file, and its order is kept.
    for (const std::string &name : ListingOrder(folder))
        if (name != "." && name != "..") files.push_back(name);
    return files;
}

// What one line of examples/broken.expected states about a case; the file name is the key of the
// map that holds it.
struct BrokenCase {
    std::string result;      // "Failed" or "Aborted"
    std::string diagnostic;  // the standard-error line, colours left out
};

// examples/broken.expected: "name | result | diagnostic" per line; lines
// starting with '#' are comments.
std::map<std::string, BrokenCase> ReadBrokenExpected()
{
    // A name listed twice keeps only its last line, so the map ends up with fewer entries than the
    // file has lines, and the size check in BrokenCasesGiveTheirDocumentedResults can notice it.
    std::map<std::string, BrokenCase> cases;
    std::istringstream in(ReadFile(BROKEN_EXPECTED));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t a = line.find(" | ");
        // Each separator is three bytes long, hence the steps of 3. For "t.velk | Failed | Error
        // :: x." a is 6 and b is 15, so the result is the 15 - 6 - 3 = 6 bytes from offset 9 and
        // the diagnostic starts at 18. Only the first two separators split the line, so a
        // diagnostic may hold " | " itself. With no separator at all, a + 3 wraps round to 2,
        // which does no harm because a is tested before either offset is used.
        size_t b = line.find(" | ", a + 3);
        if (a == std::string::npos || b == std::string::npos)
            throw std::runtime_error("malformed line: " + line);
        cases[line.substr(0, a)] = {line.substr(a + 3, b - a - 3), line.substr(b + 3)};
    }
    return cases;
}

TEST(ExampleSuite, EveryFilePasses)
{
    std::vector<std::string> files = TestFiles(SUITE);
    // A lower bound, so that a wrong or emptied folder cannot pass by matching an empty
    // expectation.
    ASSERT_GE(files.size(), 15u);
    std::string out, err;
    // This walks the raw listing and not files, because the dot entries also produce output: one
    // line each on standard error.
    for (const std::string &name : ListingOrder(SUITE)) {
        if (name == "." || name == "..")
            err += NotRegularLine(name);
        else
            out += PassedLine(name);
    }
    long n = static_cast<long>(files.size());
    // The counts are total, passed, failed and aborted, in that order.
    out += SummaryBox(n, n, 0, 0);

    RunResult r = RunVelkTest({SUITE});
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, 0);
}

TEST(ExampleSuite, BrokenCasesGiveTheirDocumentedResults)
{
    std::map<std::string, BrokenCase> expected = ReadBrokenExpected();
    std::vector<std::string> files = TestFiles(BROKEN);
    // Together with the lookup of each name below, equal sizes mean that no line of the list is
    // left without a file.
    ASSERT_EQ(files.size(), expected.size()) << "each broken case needs one line, and only one";

    // The expected text of both streams in one string, built in listing order, so that the place
    // of each diagnostic relative to its result line is checked as well.
    std::string merged;
    long failed = 0, aborted = 0;
    for (const std::string &name : ListingOrder(BROKEN)) {
        if (name == "." || name == "..") {
            merged += StripColours(NotRegularLine(name));
            continue;
        }
        auto it = expected.find(name);
        ASSERT_NE(it, expected.end()) << name << " is missing from broken.expected";
        // Later code tells the two results apart by comparing with "Failed" or by the first letter
        // alone, so any other word has to stop the test here.
        ASSERT_TRUE(it->second.result == "Failed" || it->second.result == "Aborted") << name;
        (it->second.result == "Failed" ? failed : aborted)++;
        // The diagnostic of a failed case is indented by two spaces, that of an aborted one is
        // not. The outer parentheses are needed because ?: binds more loosely than +.
        merged += (it->second.result[0] == 'F' ? "  " : "") + it->second.diagnostic + "\n";
        merged += " Test :: " + it->second.result + " (" + name + ")\n";
    }
    merged += SummaryBox(failed + aborted, 0, failed, aborted);

    RunOptions options;
    options.merge = true;
    RunResult r = RunVelkTest({BROKEN}, options);
    EXPECT_EQ(StripColours(r.out), merged);
    // The exit status stays 0 even though none of the cases passes.
    EXPECT_EQ(r.status, 0);
}

// ------------------------------------------------------------ in process

// A test-case file split into its sections, released on scope exit.
struct SplitFile {
    // The member initialisers below run before this body, so a file that cannot be loaded leaves
    // file null and split false. The load error itself is dropped; tests check file or split
    // instead.
    explicit SplitFile(const std::string &path)
    {
        Error error;
        Error_Init(&error);
        file = Source_FromFile(path.c_str(), &error);
        Error_Free(&error);
        if (file != nullptr) split = parseTestCaseSource(file, &sections);
    }
    ~SplitFile()
    {
        // The sections are sources of their own, apart from file, and are owned here only when the
        // split succeeded.
        if (split) {
            Source_Free(sections.source);
            Source_Free(sections.bytecode);
        }
        if (file != nullptr) Source_Free(file);
    }
    Source *file = nullptr;
    TestCase sections = {nullptr, nullptr};
    bool split = false;
};

// The parameter is a bare file name within examples/suite.
class PassingExample : public testing::TestWithParam<std::string> {};

TEST_P(PassingExample, CompilesAndAssemblesToTheSameProgram)
{
    SplitFile f(SUITE + "/" + GetParam());
    ASSERT_TRUE(f.split);

    Executable *compiled = build(f.sections.source);
    ASSERT_NE(compiled, nullptr);
    Error error;
    Error_Init(&error);
    Executable *assembled = assemble(f.sections.bytecode, &error);
    // The message is read before Error_Free releases the record.
    EXPECT_FALSE(error.occurred) << error.message;
    Error_Free(&error);
    ASSERT_NE(assembled, nullptr);

    // The listings show the whole difference should the comparison disagree.
    EXPECT_EQ(ListingOf(compiled), ListingOf(assembled));
    EXPECT_TRUE(Executable_Equiv(compiled, assembled, nullptr, ""));
    Executable_Free(compiled);
    Executable_Free(assembled);

    // The capture starts only now, so it holds just what runTestSource writes. That call gets the
    // whole unsplit file, and a passing case must stay silent.
    StderrCapture capture;
    EXPECT_EQ(runTestSource(f.file), TEST_PASSED);
    EXPECT_EQ(capture.Take(), "");
}

INSTANTIATE_TEST_SUITE_P(Suite, PassingExample, testing::ValuesIn(TestFiles(SUITE)),
                         [](const testing::TestParamInfo<std::string> &info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names and wants them unique. "a-b.velk" becomes "a_b", so two files
                             // that differ only in punctuation or after the first dot would clash.
                             // A name without a dot is kept whole, since substr accepts npos as a
                             // length.
                             std::string id = info.param.substr(0, info.param.find('.'));
                             for (char &c : id)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return id;
                         });

TEST(BrokenExample, RunTestSourceGivesTheDocumentedResult)
{
    for (const auto &[name, expected] : ReadBrokenExpected()) {
        // Only file is checked below and not split, because a broken case may be one that does not
        // even split into sections.
        SplitFile f(BROKEN + "/" + name);
        ASSERT_NE(f.file, nullptr) << name;
        StderrCapture capture;
        int result = runTestSource(f.file);
        std::string err = StripColours(capture.Take());
        EXPECT_EQ(result, expected.result == "Failed" ? TEST_FAILED : TEST_ABORTED) << name;
        EXPECT_EQ(err, (result == TEST_FAILED ? "  " : "") + expected.diagnostic + "\n") << name;
    }
}

}  // namespace
