// runTestSource and build in process: a test-case text in, the result code
// and the exact standard-error text out.
#include <gtest/gtest.h>

#include "bytecode.h"
#include "runner_harness.h"
#include "stage_cases.h"
#include "test/runner.h"

using namespace velk;

namespace {

// Each StageCase carries a test-case text with the result code and the standard-error text it must
// give.
class RunTestSource : public testing::TestWithParam<StageCase> {};

TEST_P(RunTestSource, GivesResultAndMessage)
{
    const StageCase &c = GetParam();
    Source *file = SourceOf(c.text, "case");
    ASSERT_NE(file, nullptr);

    velk_test::StderrCapture capture;
    int result = runTestSource(file);
    // Take comes before the checks, so err holds only what runTestSource wrote.
    std::string err = capture.Take();

    // The caller's reference is untouched: the text is still readable.
    EXPECT_EQ(std::string(Source_GetBody(file), Source_GetSize(file)), c.text);
    Source_Free(file);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(err, c.err);
}

// The name of a case becomes part of the test name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, RunTestSource, testing::ValuesIn(StageCases()),
                         [](const testing::TestParamInfo<StageCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(RunTest, MissingFileIsAbortedUnderThePlainErrorHeading)
{
    velk_test::TempDir dir;
    // The folder is fresh and nothing is written to it, so the path is sure to name no file.
    std::string path = dir / "nowhere.velk";
    velk_test::StderrCapture capture;
    EXPECT_EQ(runTest(path.c_str()), TEST_ABORTED);
    EXPECT_EQ(capture.Take(),
              velk_test::ErrorLine("Error", "File \"" + path + "\" doesn't exist."));
}

TEST(Build, GivesTheCompiledProgramOrNull)
{
    Error error;
    Error_Init(&error);
    Source *ok = Source_FromString("<input>", "x = 1;", -1, &error);
    // Text with a syntax error still makes a valid Source; it is build that has to refuse it.
    Source *bad = Source_FromString("<input>", "x = ;", -1, &error);
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(bad, nullptr);

    Executable *exe = build(ok);
    ASSERT_NE(exe, nullptr);
    int opcode = -1;
    // Index 3 holds RETURN and index 4 can no longer be fetched, so the program for "x = 1;" ends
    // with its fourth instruction. The null pointers leave out the outputs that this test does not
    // need.
    EXPECT_TRUE(Executable_Fetch(exe, 3, &opcode, nullptr, nullptr));
    EXPECT_STREQ(Executable_GetOpcodeName(opcode), "RETURN");
    EXPECT_FALSE(Executable_Fetch(exe, 4, &opcode, nullptr, nullptr));
    Executable_Free(exe);

    // Opened after the successful build, so the text compared below comes from the refused source
    // alone.
    velk_test::StderrCapture capture;
    EXPECT_EQ(build(bad), nullptr);
    EXPECT_EQ(capture.Take(),
              velk_test::ErrorLine("Internal Error",
                                   "Unexpected token \";\" where a primary expression was "
                                   "expected."));
    Source_Free(ok);
    Source_Free(bad);
}

}  // namespace
