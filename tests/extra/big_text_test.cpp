// A big text through compile_source on the library's own heap, whose arena
// chunks and large blocks come from the huge-page regions: compile_source
// releases each stage's arena when the stage ends (the tokens before the
// code is generated, the tree before the executable is made), the next
// stage takes the memory given back, and the executable is made in the
// regions the tree left. Whatever memory it takes, the executable is the
// one of a compile in a single arena, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codegen.h"

using namespace velk;

namespace {

// The same executable, byte for byte: code, spans, operands and strings.
void ExpectSameBytes(Executable *a, Executable *b)
{
    ASSERT_EQ(a->bodyl, b->bodyl);
    ASSERT_EQ(a->headl, b->headl);
    EXPECT_EQ(memcmp(a->body, b->body, sizeof(Instruction) * static_cast<size_t>(a->bodyl)), 0);
    EXPECT_EQ(memcmp(a->head, b->head, static_cast<size_t>(a->headl)), 0);
}

// About 2 MB of text, so that the executable (some 20 MB) is a large block.
std::string BigText()
{
    std::string text;
    for (int i = 0; i < 24000; i++) {
        std::string n = std::to_string(i);
        text += "fun f" + n + "(a, b) { while a < b: { if a == " + n +
                ": break; a = a + 1; } return a, 's" + n + "'; }\n";
    }
    return text;
}

// Three rounds, so that the later ones run on the memory the earlier gave
// back, with the one-arena executable held all along.
TEST(BigText, CompileSourceGivesTheExecutableOfOneArena)
{
    std::string text = BigText();
    ASSERT_GT(text.size(), static_cast<size_t>(velk_internal::APART_FROM_SIZE));
    Compiled one = CompileText(text, CompileArena::Own);
    ASSERT_NE(one.exe, nullptr) << one.parse_error << one.message;
    ASSERT_GT(one.exe->bodyl, 400000);
    for (int round = 0; round < 3; round++) {
        Compiled apart = CompileText(text, CompileArena::Shared);
        ASSERT_NE(apart.exe, nullptr) << apart.parse_error << apart.message;
        ExpectSameBytes(apart.exe.get(), one.exe.get());
    }
}

}  // namespace
