// The assembler without memory: every heap allocation of an assembly is
// refused in turn (that one and all after it). Each run must either succeed
// or stop with one internal report whose message names what could not be
// had, and give back every block it took.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "velk/assembler/assemble.h"
#include "failing_heap.h"

using namespace velk;

namespace {

struct MemoryCase {
    const char *name;
    std::string text;
    // Every message the refusals give, over the whole sweep.
    std::set<std::string> messages;
};

void PrintTo(const MemoryCase &c, std::ostream *os)
{
    *os << c.name;
}

// n statements, each made of `statement` with every '#' replaced by the
// statement's number.
std::string Repeat(const std::string &statement, int n)
{
    std::string out;
    for (int i = 0; i < n; i++) {
        std::string number = std::to_string(i);
        for (char c : statement) {
            if (c == '#')
                out += number;
            else
                out += c;
        }
    }
    return out;
}

class AssembleMemory : public testing::TestWithParam<MemoryCase> {};

TEST_P(AssembleMemory, EveryRefusalIsReportedWithItsMessageAndLeaksNothing)
{
    const MemoryCase &c = GetParam();
    Error error;
    Error_Init(&error);
    Source *source =
        Source_FromString("<output>", c.text.data(), static_cast<int>(c.text.size()), &error);
    ASSERT_NE(source, nullptr);

    std::set<std::string> seen;
    bool assembled = false;
    for (int granted = 0; !assembled && granted < 1000; granted++) {
        SCOPED_TRACE(granted);
        int live_before = FailingHeap_Live();
        Executable *exe;
        {
            HeapRefusal refusal(granted);
            exe = assemble(source, &error);
        }
        assembled = exe != nullptr;
        if (exe != nullptr) {
            Executable_Free(exe);
        } else {
            ASSERT_TRUE(error.occurred);
            EXPECT_TRUE(error.internal) << error.message;
            // Also a refused allocation names the place the assembler was reading.
            EXPECT_TRUE(Error_HasPosition(&error)) << error.message;
            EXPECT_LE(error.pos_offset + error.pos_length, source->size) << error.message;
            seen.insert(error.message);
        }
        Error_Free(&error);
        EXPECT_EQ(FailingHeap_Live(), live_before) << "blocks left behind";
        EXPECT_EQ(source->refs, 1);
    }
    EXPECT_TRUE(assembled) << "the sweep never reached a successful assembly";
    EXPECT_EQ(seen, c.messages);
    Source_Free(source);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AssembleMemory,
    testing::Values(
        // Defining a new label takes its promise and entry from the arena.
        MemoryCase{"label_definitions", Repeat("L#: NOPE;\n", 300), {"No memory", "Out of memory"}},
        // Using a label first makes its entry; defining it later takes nothing.
        MemoryCase{
            "label_uses", Repeat("JUMP L#;\n", 300) + Repeat("L#: NOPE;\n", 300), {"No memory"}},
        MemoryCase{"strings",
                   Repeat("PUSHSTR \"" + std::string(100, 's') + "#\";\n", 300),
                   {"No memory"}}),
    [](const testing::TestParamInfo<MemoryCase> &info) { return std::string(info.param.name); });

}  // namespace
