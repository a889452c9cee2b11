// Standard output that cannot take what velk writes: every command ends
// with status 2 and says why, whether the write fails at the closing flush
// or in the middle of a long listing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli.h"

using namespace velk;

using namespace velk_cli_test;

namespace {

const std::string EXAMPLES = VELK_SOURCE_DIR "/examples";

struct FullCase {
    const char *name;
    // "BIG" and "BIGASM" stand for a Velk and a bytecode file whose listings
    // outgrow the output buffer, so that a write fails before the end.
    std::vector<std::string> args;
};

void PrintTo(const FullCase &c, std::ostream *os)
{
    *os << c.name;
}

class FullOutput : public ::testing::TestWithParam<FullCase> {};

TEST_P(FullOutput, FailsWithStatusTwoAndSaysWhy)
{
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    std::string big, big_asm;
    for (int i = 0; i < 6000; i++) {
        big += "x = " + std::to_string(i) + ";\n";
        big_asm += "PUSHINT " + std::to_string(i) + "; POP 1;\n";
    }
    std::vector<std::string> args = GetParam().args;
    for (std::string &arg : args) {
        if (arg == "BIG") arg = dir.Write("big.velk", big);
        if (arg == "BIGASM") arg = dir.Write("big.txt", big_asm + "RETURN 0;\n");
    }

    RunResult run = RunVelkWritingTo("/dev/full", args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "velk: cannot write to standard output (No space left on device)\n");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FullOutput,
    ::testing::Values(FullCase{"help", {"--help"}}, FullCase{"check_help", {"check", "--help"}},
                      FullCase{"version", {"--version"}},
                      FullCase{"compile_stdin", {"compile", "-"}},
                      FullCase{"compile_past_the_buffer", {"compile", "BIG"}},
                      FullCase{"assemble_past_the_buffer", {"assemble", "--lines", "BIGASM"}},
                      FullCase{"check_passing", {"check", EXAMPLES + "/suite"}},
                      // The write failure outranks the failed cases' status 1.
                      FullCase{"check_failing", {"check", "-j2", EXAMPLES + "/broken"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The same commands on a writable file: status as usual, nothing on
// standard error, so the failure above is the full device's alone.
TEST(FullOutput, AWritableFileGetsEverything)
{
    TempDir dir;
    std::string out = dir / "out.txt";
    dir.Write("out.txt", "");
    RunResult run = RunVelkWritingTo(out, {"check", EXAMPLES + "/broken"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(out), RunVelk({"check", EXAMPLES + "/broken"}).out);
}

}  // namespace
