// velk compile's listing is a #bytecode section: assembling it gives a
// program equivalent to the compiled one, and listing that program again
// gives the same text (the listing is canonical).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli.h"
#include "cli/view/listing.h"
#include "velk/common/equiv.h"
#include "test/testcase.h"

using namespace velk;

using namespace velk::cli;

using namespace velk_cli_test;

namespace {

struct RoundTrip {
    bool expressible = false;
    std::string refusal;  // the disassembler's message when not expressible
};

// Compiles source, lists it, assembles the listing and compares.
RoundTrip CheckRoundTrip(const std::string &source)
{
    RoundTrip result;
    ExePtr compiled = CompileText(source);
    if (compiled == nullptr) return result;
    std::string listing;
    ListingFailure failure;
    if (!Listing_Render(compiled.get(), nullptr, &listing, &failure)) {
        result.refusal = failure.message;
        return result;
    }
    result.expressible = true;
    ExePtr assembled = AssembleText(listing);
    if (assembled == nullptr) return result;
    EXPECT_TRUE(Executable_Equiv(compiled.get(), assembled.get(), stderr, "")) << source << "\n"
                                                                               << listing;
    std::string again;
    EXPECT_TRUE(Listing_Render(assembled.get(), nullptr, &again, &failure));
    EXPECT_EQ(again, listing);
    return result;
}

std::string SourceSection(const std::string &file)
{
    Error error;
    Error_Init(&error);
    TestCaseSections sections;
    bool split = splitTestCaseText(file.data(), file.size(), &sections, &error);
    EXPECT_TRUE(split) << (split ? "" : error.message);
    Error_Free(&error);
    return split ? file.substr(sections.source_offset, sections.source_length) : "";
}

}  // namespace

TEST(RoundTrip, EveryExampleOfTheSuite)
{
    int cases = 0;
    for (const auto &entry :
         std::filesystem::directory_iterator(VELK_SOURCE_DIR "/examples/suite")) {
        SCOPED_TRACE(entry.path().string());
        RoundTrip result = CheckRoundTrip(SourceSection(ReadFile(entry.path().string())));
        EXPECT_TRUE(result.expressible) << result.refusal;
        cases++;
    }
    EXPECT_GT(cases, 10);
}

TEST(RoundTrip, GeneratedPrograms)
{
    int refused = 0;
    constexpr int PROGRAMS = 300;
    for (uint64_t seed = 1; seed <= PROGRAMS; seed++) {
        std::string source = ProgramGenerator(seed).Program(6);
        SCOPED_TRACE("seed " + std::to_string(seed) + ":\n" + source);
        RoundTrip result = CheckRoundTrip(source);
        if (!result.expressible) {
            // Only a float that no text reproduces may stop the listing.
            EXPECT_NE(result.refusal.find("(PUSHFLT) has the float operand"), std::string::npos)
                << result.refusal;
            refused++;
        }
    }
    EXPECT_LT(refused, PROGRAMS / 4);
}

// The same through the built program: velk compile, then velk assemble of
// its output, gives the output again.
TEST(RoundTrip, ThroughTheCommandLine)
{
    TempDir dir;
    std::string source = dir.Write("p.velk",
                                   "fun f(a, b) { while a < b: a = a + 0.3; return a, 'x;y'; }\n"
                                   "p, q = f(1, 2);\nif p: print(q); else print({k: [1.25]});\n");
    RunResult compiled = RunVelk({"compile", source});
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    EXPECT_EQ(compiled.err, "");
    std::string listing = dir.Write("p.txt", compiled.out);
    RunResult assembled = RunVelk({"assemble", listing});
    ASSERT_EQ(assembled.status, 0) << assembled.err;
    EXPECT_EQ(assembled.out, compiled.out);
}
