// The names of velk's temporary files: within the folder's name limit for
// any name the folder can hold, never cut inside a UTF-8 character, and
// always recognised as velk's, so that no run takes one for a case.
#include "cli/write/temporary.h"

#include <gtest/gtest.h>

#include <string>

using namespace velk;

using namespace velk::cli;

namespace {

std::string Repeat(const std::string &piece, int times)
{
    std::string out;
    for (int i = 0; i < times; i++) out += piece;
    return out;
}

struct NameCase {
    const char *what;
    std::string name;
    long pid;
    int attempt;
    size_t name_max;
    std::string expected;
};

// ".velk-4194304-99" is 16 bytes: with the leading dot, 238 of a name stay
// within 255.
const NameCase NAME_CASES[] = {
    {"short name, whole", "c.velk", 123, 0, 255, ".c.velk.velk-123-0"},
    {"just fits", Repeat("a", 238), 4194304, 99, 255, "." + Repeat("a", 238) + ".velk-4194304-99"},
    {"255 bytes, cut", Repeat("b", 250) + ".velk", 4194304, 99, 255,
     "." + Repeat("b", 238) + ".velk-4194304-99"},
    {"cut at a character's start", Repeat("\xc3\xa9", 127), 4194304, 99, 255,
     "." + Repeat("\xc3\xa9", 119) + ".velk-4194304-99"},
    {"cut inside a two-byte character", "x" + Repeat("\xc3\xa9", 127), 4194304, 99, 255,
     ".x" + Repeat("\xc3\xa9", 118) + ".velk-4194304-99"},
    {"cut inside a four-byte character", Repeat("\xf0\x9f\x98\x80", 63), 4194304, 99, 255,
     "." + Repeat("\xf0\x9f\x98\x80", 59) + ".velk-4194304-99"},
    {"a smaller limit", Repeat("c", 200), 7, 3, 143, "." + Repeat("c", 133) + ".velk-7-3"},
    {"one byte of the name fits", "abc", 7, 3, 11, ".a.velk-7-3"},
    {"not one byte fits", "abc", 7, 3, 10, ""},
};

TEST(TemporaryName, StaysWithinTheLimitAndIsKnownAsVelks)
{
    for (const NameCase &c : NAME_CASES) {
        SCOPED_TRACE(c.what);
        std::string name = Temporary_Name(c.name, c.pid, c.attempt, c.name_max);
        EXPECT_EQ(name, c.expected);
        if (name.empty()) continue;
        EXPECT_LE(name.size(), c.name_max);
        EXPECT_TRUE(File_IsTemporaryName(name.c_str()));
    }
}

}  // namespace
