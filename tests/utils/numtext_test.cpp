#include "velk/utils/numtext.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "failing_heap.h"

using namespace velk;
using namespace velk_internal;

namespace {

// What the C library gives for the text: the reference for every case.
struct Reference {
    bool range;
    int64_t int_value;
    double float_value;
};

Reference LibcInt(const std::string &text)
{
    errno = 0;
    long long v = strtoll(text.c_str(), nullptr, 10);
    return {errno == ERANGE, static_cast<int64_t>(v), 0.0};
}

Reference LibcFloat(const std::string &text)
{
    errno = 0;
    double v = strtod(text.c_str(), nullptr);
    return {errno == ERANGE, 0, v};
}

uint64_t Bits(double d)
{
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    return bits;
}

// Converts the text from a buffer with a digit right after it, so that a read
// past the length would change the value.
::testing::AssertionResult IntMatches(const std::string &text)
{
    std::string padded = text + "7";
    int64_t value = -1;
    NumTextStatus status = NumText_ToInt64(padded.data(), static_cast<int>(text.size()), &value);
    Reference ref = LibcInt(text);
    if (status == (ref.range ? NUMTEXT_RANGE : NUMTEXT_OK) && value == ref.int_value)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << text << ": status " << status << " value " << value << ", strtoll gives "
           << ref.int_value << (ref.range ? " with ERANGE" : "");
}

// The same for floats, bit for bit; a "5" follows the text (as "e5" would
// not be a literal's continuation, a digit is the harder case).
::testing::AssertionResult FloatMatches(const std::string &text)
{
    std::string padded = text + "5";
    double value = -1.0;
    NumTextStatus status = NumText_ToDouble(padded.data(), static_cast<int>(text.size()), &value);
    Reference ref = LibcFloat(text);
    if (status == (ref.range ? NUMTEXT_RANGE : NUMTEXT_OK) && Bits(value) == Bits(ref.float_value))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << text << ": status " << status << " bits " << std::hex << Bits(value)
           << ", strtod gives bits " << Bits(ref.float_value) << (ref.range ? " with ERANGE" : "");
}

std::string Zeros(size_t n)
{
    return std::string(n, '0');
}

TEST(NumTextInt, BoundariesMatchStrtoll)
{
    const std::vector<std::string> texts = {
        "0",
        "7",
        "000",
        "18446744073709551615",  // 2^64 - 1
        "9007199254740993",      // 2^53 + 1
        "999999999999999999",    // the longest run taken without a check
        "1000000000000000000",
        "9223372036854775806",
        "9223372036854775807",  // 2^63 - 1
        "9223372036854775808",
        "9223372036854775810",
        "9999999999999999999",
        "99999999999999999999",
        Zeros(40) + "9223372036854775807",
        Zeros(40) + "9223372036854775808",
        "1" + Zeros(62),
        Zeros(63),
    };
    for (const std::string &text : texts) EXPECT_TRUE(IntMatches(text));
}

TEST(NumTextFloat, BoundariesMatchStrtod)
{
    const std::vector<std::string> texts = {
        "0",
        "0.0",
        "000.000",
        "1.5",
        "0.1",
        "0.3",
        "9007199254740992.0",  // 2^53: the largest mantissa of the fast path
        "9007199254740993.0",  // 2^53 + 1 rounds to even
        "9007199254740994.0",
        "9007199254740995.0",
        "900719925474099.3",
        "1" + Zeros(22) + ".0",  // 10^22: the largest exact power
        "1" + Zeros(23) + ".0",
        "3" + Zeros(22),
        "0." + Zeros(21) + "1",  // 10^-22
        "0." + Zeros(22) + "1",
        "0.1234567890123456789012",  // 22 fraction digits
        "0.12345678901234567890123",
        "1.0000000000000000000000000000001",
        "2.50000000000000000000000000000000000000",
        "123456789012345678901234567890.5",
        "0." + Zeros(307) + "22250738585072014",  // the smallest normal double
        "0." + Zeros(307) + "22250738585072011",  // just below: subnormal
        "0." + Zeros(322) + "5",                  // a subnormal
        "0." + Zeros(323) + "4940656458412465",   // the smallest subnormal
        "0." + Zeros(323) + "2",                  // underflows to zero
        "0." + Zeros(400) + "1",
        "17976931348623157" + Zeros(292) + ".0",  // the largest double
        "17976931348623159" + Zeros(292) + ".0",  // overflows
        "1" + Zeros(400),
    };
    for (const std::string &text : texts) EXPECT_TRUE(FloatMatches(text));
}

// Random digit strings of every shape the tokenizer gives, against the C
// library: a fixed seed, so that a failure repeats.
TEST(NumTextRandom, MillionsOfLiteralsMatchTheCLibrary)
{
    std::mt19937_64 rng(20261225);
    auto digits = [&rng](std::string *out, int n, bool nonzero_first) {
        for (int i = 0; i < n; i++) {
            int d = static_cast<int>(rng() % 10);
            if (i == 0 && nonzero_first && d == 0) d = 1;
            out->push_back(static_cast<char>('0' + d));
        }
    };
    auto zeros = [&rng](std::string *out, int max) {
        out->append(static_cast<size_t>(rng() % (max + 1)), '0');
    };

    int failures = 0;
    for (int i = 0; i < 1000000 && failures < 10; i++) {
        std::string text;
        if (rng() % 4 == 0) zeros(&text, 4);
        digits(&text, 1 + static_cast<int>(rng() % 21), false);
        if (!IntMatches(text)) {
            ADD_FAILURE() << IntMatches(text).message();
            failures++;
        }
    }
    for (int i = 0; i < 2000000 && failures < 10; i++) {
        std::string text;
        switch (rng() % 4) {
            case 0:  // short literals, nearly all on the fast path
                digits(&text, 1 + static_cast<int>(rng() % 8), false);
                text += '.';
                digits(&text, 1 + static_cast<int>(rng() % 8), false);
                break;
            case 1:  // mantissas around 2^53 and fractions around 22 digits
                digits(&text, 1 + static_cast<int>(rng() % 17), true);
                text += '.';
                digits(&text, 1 + static_cast<int>(rng() % 24), false);
                break;
            case 2:  // long runs of zeros on either side: exponents past 22
                digits(&text, 1 + static_cast<int>(rng() % 3), false);
                zeros(&text, 30);
                text += '.';
                zeros(&text, 30);
                digits(&text, static_cast<int>(rng() % 4), false);
                if (text.back() == '.') text += '0';
                break;
            default:  // far from one: subnormals, underflow and overflow
                if (rng() % 2 == 0) {
                    text = "0.";
                    text.append(300 + static_cast<size_t>(rng() % 30), '0');
                    digits(&text, 1 + static_cast<int>(rng() % 20), true);
                } else {
                    digits(&text, 300 + static_cast<int>(rng() % 15), true);
                    text += '.';
                    digits(&text, 1 + static_cast<int>(rng() % 3), false);
                }
                break;
        }
        if (!FloatMatches(text)) {
            ADD_FAILURE() << FloatMatches(text).message();
            failures++;
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(NumTextFloat, LongTextWithoutHeapIsNoMemoryAndChangesNothing)
{
    std::string text = "1" + Zeros(400) + ".0";
    double value = 42.0;
    {
        ArmedHeap refuse(1, Refusal::FromThenOn);
        EXPECT_EQ(NumText_ToDouble(text.data(), static_cast<int>(text.size()), &value),
                  NUMTEXT_NO_MEMORY);
    }
    EXPECT_EQ(value, 42.0);
    // A short text that the fast path cannot take needs no heap.
    std::string short_text = "9007199254740993.0";
    ArmedHeap refuse(1, Refusal::FromThenOn);
    EXPECT_EQ(NumText_ToDouble(short_text.data(), static_cast<int>(short_text.size()), &value),
              NUMTEXT_OK);
    EXPECT_EQ(value, 9007199254740992.0);
}

TEST(NumTextFloat, LeavesErrnoAsItWas)
{
    std::string tiny = "0." + Zeros(400) + "1";
    errno = EINTR;
    double value;
    EXPECT_EQ(NumText_ToDouble(tiny.data(), static_cast<int>(tiny.size()), &value), NUMTEXT_RANGE);
    EXPECT_EQ(errno, EINTR);
}

}  // namespace
