/*
 * Checks how an Error record stores a formatted message, the place of the report and an optional
 * callback, and what Error_Free undoes. A test initialises a record, reports into it with
 * Error_Report or Error_ReportAt, and then reads the fields directly. A record takes one report at
 * a time, so tests that report again call Error_Free in between. Heap use is measured as the
 * difference in live blocks around a report. The death tests expect the process to stop when that
 * order is broken or when a place or line is out of range.
 */
#include "velk/utils/error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "failing_heap.h"

using namespace velk;

namespace {

// Frees the record at the end of the scope, as every caller must.
struct ErrorRecord {
    Error err;
    ErrorRecord() { Error_Init(&err); }
    // Also runs after a test has freed the record itself, so it relies on Error_Free accepting an
    // empty record.
    ~ErrorRecord() { Error_Free(&err); }
};

// Whether every field of the record is zero or null.
bool IsEmpty(const Error &err)
{
    Error zero{};
    // The empty pos_offset is -1, not 0, because 0 is a valid place. The whole buffer is compared,
    // so characters left behind a terminator also count as not empty.
    return err.on_report == nullptr && !err.occurred && !err.internal && !err.truncated &&
           err.length == 0 && err.message == nullptr && err.file == nullptr &&
           err.func == nullptr && err.line == 0 && err.pos_offset == -1 && err.pos_length == 0 &&
           std::memcmp(err.buffer, zero.buffer, sizeof(zero.buffer)) == 0;
}

// ---- Message storage by length -------------------------------------------

struct LengthCase {
    int length;
    bool inline_storage;  // expected in the record's own buffer
};

// GoogleTest finds this by argument-dependent lookup and prints the parameter with it instead of
// dumping its bytes.
void PrintTo(const LengthCase &c, std::ostream *os)
{
    *os << c.length << " bytes";
}

class ErrorLengthTest : public testing::TestWithParam<LengthCase> {};

TEST_P(ErrorLengthTest, StoresTheWholeMessage)
{
    const LengthCase &c = GetParam();
    std::string text(static_cast<size_t>(c.length), 'm');
    ErrorRecord rec;
    // Taken just before the report, so the difference further down counts what the report
    // allocated and nothing older.
    int live_before = FailingHeap_Live();
    Error_Report(&rec.err, false, "%s", text.c_str());

    EXPECT_TRUE(rec.err.occurred);
    EXPECT_FALSE(rec.err.truncated);
    EXPECT_EQ(rec.err.length, c.length);
    EXPECT_EQ(std::string(rec.err.message), text);
    // A short message points into the record itself, so the comparison is of addresses, not of
    // text.
    EXPECT_EQ(rec.err.message == rec.err.buffer, c.inline_storage);
    EXPECT_EQ(FailingHeap_Live() - live_before, c.inline_storage ? 0 : 1);

    Error_Free(&rec.err);
    EXPECT_EQ(FailingHeap_Live(), live_before) << "Error_Free must release the heap block";
    EXPECT_TRUE(IsEmpty(rec.err));
}

// 255 characters and their terminator fill 256 bytes and stay in the record; 256 characters need
// 257 and go to the heap. Length 0 checks that an empty message is still a readable string.
INSTANTIATE_TEST_SUITE_P(Lengths, ErrorLengthTest,
                         testing::Values(LengthCase{0, true}, LengthCase{1, true},
                                         LengthCase{255, true}, LengthCase{256, false},
                                         LengthCase{5000, false}));

TEST(ErrorReport, LongMessageKeepsEveryArgumentInPlace)
{
    std::string path = "/suite/" + std::string(3000, 'p') + "/case.test";
    ErrorRecord rec;
    // The arguments after the 3017-character path have different types and sizes, so reading any
    // of them from the wrong position would change the tail of the text.
    Error_Report(&rec.err, true, "File \"%s\" line %d: %s (%lld)", path.c_str(), 42, "tail", -7ll);
    std::string expected = "File \"" + path + "\" line 42: tail (-7)";
    EXPECT_EQ(std::string(rec.err.message), expected);
    EXPECT_EQ(rec.err.length, static_cast<int>(expected.size()));
    EXPECT_TRUE(rec.err.internal);
}

TEST(ErrorReport, WithoutMemoryKeepsTheFirst255Characters)
{
    std::string text;
    // A running alphabet shows a shifted or lost character, which one repeated letter would hide.
    // The last character kept, at index 254, is 'u' (254 % 26 = 20).
    for (int i = 0; i < 300; i++) text += static_cast<char>('a' + i % 26);
    ErrorRecord rec;
    {
        HeapRefusal refusal(0);
        Error_Report(&rec.err, false, "%s", text.c_str());
    }
    EXPECT_TRUE(rec.err.occurred);
    EXPECT_TRUE(rec.err.truncated);
    EXPECT_EQ(rec.err.length, 255);
    EXPECT_EQ(rec.err.message, rec.err.buffer);
    EXPECT_EQ(std::string(rec.err.message), text.substr(0, 255));
}

TEST(ErrorReport, RecordsWhereAndWhetherInternal)
{
    ErrorRecord rec;
    // Names the line below, so the report must stay directly under this one.
    int line = __LINE__ + 1;
    Error_Report(&rec.err, true, "No memory");
    EXPECT_TRUE(rec.err.internal);
    EXPECT_STREQ(rec.err.file, __FILE__);
    EXPECT_STREQ(rec.err.func, __func__);
    EXPECT_EQ(rec.err.line, line);

    // Required before the next report, since a report on an occupied record stops the process.
    Error_Free(&rec.err);
    Error_Report(&rec.err, false, "File \"%s\" doesn't exist", "x");
    EXPECT_FALSE(rec.err.internal);
    EXPECT_STREQ(rec.err.message, "File \"x\" doesn't exist");
}

TEST(ErrorReport, PlaceIsKeptOnlyByThePositionedReportAndGoesWithFree)
{
    ErrorRecord rec;
    Error_Report(&rec.err, false, "no place");
    EXPECT_FALSE(Error_HasPosition(&rec.err));
    EXPECT_EQ(rec.err.pos_offset, -1);

    Error_Free(&rec.err);
    int line = __LINE__ + 1;
    Error_ReportAt(&rec.err, true, 12, 3, "at %s", "twelve");
    EXPECT_TRUE(Error_HasPosition(&rec.err));
    EXPECT_EQ(rec.err.pos_offset, 12);
    EXPECT_EQ(rec.err.pos_length, 3);
    EXPECT_STREQ(rec.err.message, "at twelve");
    EXPECT_TRUE(rec.err.internal);
    EXPECT_EQ(rec.err.line, line);

    Error_Free(&rec.err);
    EXPECT_TRUE(IsEmpty(rec.err));
    // Offset 0 with length 0 is the smallest place accepted, and 300 characters take the
    // positioned report past the record's own buffer.
    Error_ReportAt(&rec.err, false, 0, 0, "%s", std::string(300, 'p').c_str());
    EXPECT_EQ(rec.err.pos_offset, 0) << "a place at the very start is still a place";
    EXPECT_EQ(rec.err.length, 300);
}

// ---- Life cycle ------------------------------------------------------------

TEST(ErrorLifeCycle, FreeOnAnEmptyRecordLeavesItEmpty)
{
    // A plain Error, because ErrorRecord would already have initialised it before the fill.
    Error err;
    std::memset(&err, 0x5a, sizeof(err));  // Init must not rely on prior contents
    Error_Init(&err);
    EXPECT_TRUE(IsEmpty(err));
    Error_Free(&err);
    Error_Free(&err);
    EXPECT_TRUE(IsEmpty(err));
}

TEST(ErrorLifeCycle, FreedRecordTakesANewReport)
{
    ErrorRecord rec;
    // Puts the first message on the heap, so the short second one shows that message points back
    // into the buffer and not at the released block.
    Error_Report(&rec.err, false, "%s", std::string(400, 'a').c_str());
    Error_Free(&rec.err);
    Error_Report(&rec.err, true, "second %d", 2);
    EXPECT_STREQ(rec.err.message, "second 2");
    EXPECT_EQ(rec.err.message, rec.err.buffer);
    EXPECT_EQ(rec.err.length, 8);
    EXPECT_TRUE(rec.err.internal);
}

// What the callback saw when it ran.
struct CallbackLog {
    int calls = 0;
    bool saw_complete_record = false;
};
// Global because the callback is a plain function that receives nothing but the record.
CallbackLog callback_log;

void RecordCallback(Error *err)
{
    callback_log.calls++;
    // Judged inside the callback, since a check after the report could not tell whether the fields
    // were set before or after the call.
    callback_log.saw_complete_record = err->occurred && err->message != nullptr &&
                                       std::strcmp(err->message, "boom 1") == 0 &&
                                       err->length == 6 && err->line > 0 && err->file != nullptr &&
                                       err->func != nullptr && err->internal;
}

TEST(ErrorLifeCycle, CallbackRunsOnceAfterTheRecordIsCompleteAndGoesWithFree)
{
    callback_log = CallbackLog{};
    Error err;
    Error_Init2(&err, RecordCallback);
    EXPECT_EQ(err.on_report, RecordCallback);
    Error_Report(&err, true, "boom %d", 1);
    EXPECT_EQ(callback_log.calls, 1);
    EXPECT_TRUE(callback_log.saw_complete_record);

    Error_Free(&err);
    EXPECT_EQ(err.on_report, nullptr);
    Error_Report(&err, true, "boom %d", 1);
    EXPECT_EQ(callback_log.calls, 1) << "the callback must not survive Error_Free";
    Error_Free(&err);
}

// ---- Contract violations ---------------------------------------------------

using ErrorDeathTest = testing::Test;

// GoogleTest runs suites whose names end in DeathTest before the others. The statement runs in a
// child process, and the pattern is matched against what that process writes to stderr.
TEST_F(ErrorDeathTest, SecondReportWithoutFreeStops)
{
    EXPECT_DEATH(
        {
            Error err;
            Error_Init(&err);
            Error_Report(&err, false, "first");
            Error_Report(&err, false, "second");
        },
        "err->occurred == 0");
}

TEST_F(ErrorDeathTest, NegativePlaceStops)
{
    EXPECT_DEATH(
        {
            Error err;
            Error_Init(&err);
            Error_ReportAt(&err, false, -1, 0, "x");
        },
        "offset >= 0");
}

// Calls _Error_Report directly because it takes the line as an argument, whereas Error_Report
// fills in the real one.
TEST_F(ErrorDeathTest, LineBelowOneStops)
{
    EXPECT_DEATH(
        {
            Error err;
            Error_Init(&err);
            _Error_Report(&err, false, __FILE__, __func__, 0, "x");
        },
        "line > 0");
}

}  // namespace
