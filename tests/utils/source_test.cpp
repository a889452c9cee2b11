/*
 * Checks reference-counted text sources, built either from a whole file or from a string in
 * memory. Parameterised cases compare size, body and terminator for empty text, embedded zero
 * bytes and cut lengths. Failing loads are read back through an error record, whose internal flag
 * sets a missing file apart from the other failures. Counts of open descriptors and live heap
 * blocks, taken before and after, show that a failed load gives back what it took and that the
 * last free releases the source.
 */
#include "velk/utils/source.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation.h"
#include "failing_heap.h"

using namespace velk;

namespace {

// Error record released at the end of the scope.
struct ErrorRecord {
    Error err;
    ErrorRecord() { Error_Init(&err); }
    // The message is read through the record, so tests must compare it before the scope ends.
    ~ErrorRecord() { Error_Free(&err); }
};

// Lets a unique_ptr drop one reference through Source_Free where it would otherwise call delete.
struct SourceDeleter {
    void operator()(Source *s) const { Source_Free(s); }
};
using SourcePtr = std::unique_ptr<Source, SourceDeleter>;

// A failed ASSERT leaves only this helper, and the calling test goes on. Binary mode keeps the
// bytes exactly as given, and an empty string passes because zero bytes written equals its size.
void WriteFile(const std::string &path, const std::string &bytes)
{
    FILE *fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), fp), bytes.size());
    std::fclose(fp);
}

// Open file descriptors of this process, to show that failures close the file.
int OpenFileCount()
{
    // The total includes the "." and ".." entries and the descriptor that opendir itself holds.
    // These are the same on every call, so only the difference between two counts means anything.
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (readdir(dir) != nullptr) count++;
    closedir(dir);
    return count;
}

std::string BodyOf(Source *s)
{
    // Built from pointer and size, because a string made from the pointer alone would stop at the
    // first zero byte.
    return std::string(Source_GetBody(s), static_cast<size_t>(Source_GetSize(s)));
}

// ---- Loading files ---------------------------------------------------------

struct FileCase {
    const char *name;
    std::string bytes;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const FileCase &c, std::ostream *os)
{
    *os << c.name;
}

class SourceFileTest : public testing::TestWithParam<FileCase> {};

TEST_P(SourceFileTest, LoadsTheWholeFile)
{
    TempFolder folder;
    std::string path = folder.File("case.test");
    WriteFile(path, GetParam().bytes);

    ErrorRecord rec;
    SourcePtr s(Source_FromFile(path.c_str(), &rec.err));
    ASSERT_NE(s, nullptr) << rec.err.message;
    EXPECT_FALSE(rec.err.occurred);
    EXPECT_STREQ(Source_GetName(s.get()), path.c_str());
    EXPECT_NE(Source_GetName(s.get()), path.c_str()) << "the name is stored in the block";
    EXPECT_EQ(Source_GetSize(s.get()), static_cast<int>(GetParam().bytes.size()));
    // Compared inside EXPECT_TRUE so that a mismatch does not print both bodies, which can be
    // 100000 bytes long.
    EXPECT_TRUE(BodyOf(s.get()) == GetParam().bytes);
    // The terminator comes after the counted bytes, so even an empty file has a readable body.
    EXPECT_EQ(Source_GetBody(s.get())[Source_GetSize(s.get())], '\0');
    EXPECT_EQ(s->refs, 1);
}

// The ZeroBytes case needs its explicit length of 5: without it the literal would end at the first
// zero and hold only "a".
INSTANTIATE_TEST_SUITE_P(Files, SourceFileTest,
                         testing::Values(FileCase{"Empty", ""},
                                         FileCase{"Text", "#source\nx = 1;\n"},
                                         FileCase{"ZeroBytes", std::string("a\0b\0\0", 5)},
                                         FileCase{"LargerThanAChunk", std::string(100000, 'v')}),
                         [](const testing::TestParamInfo<FileCase> &info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

TEST(SourceFromFile, MissingFileIsNotInternal)
{
    TempFolder folder;
    std::string path = folder.File("absent.test");
    ErrorRecord rec;
    EXPECT_EQ(Source_FromFile(path.c_str(), &rec.err), nullptr);
    EXPECT_TRUE(rec.err.occurred);
    EXPECT_FALSE(rec.err.internal);
    EXPECT_EQ(std::string(rec.err.message), "File \"" + path + "\" doesn't exist");
}

TEST(SourceFromFile, UnreadableFileIsAnInternalFopenFailure)
{
    if (geteuid() == 0) GTEST_SKIP() << "running as root: every file is readable";
    TempFolder folder;
    std::string path = folder.File("locked.test");
    WriteFile(path, "x");
    // Mode 0 takes read permission from the owner too, so the file exists but fopen fails with
    // EACCES.
    ASSERT_EQ(chmod(path.c_str(), 0), 0);

    ErrorRecord rec;
    EXPECT_EQ(Source_FromFile(path.c_str(), &rec.err), nullptr);
    EXPECT_TRUE(rec.err.internal);
    EXPECT_EQ(std::string(rec.err.message),
              std::string("Call to fopen failed (") + std::strerror(EACCES) + ", errno = 13)");
}

// 2147483648 is one more than the largest 32-bit int, the type in which tests compare
// Source_GetSize.
TEST(SourceFromFile, FileOf2To31BytesIsRefusedByName)
{
    TempFolder folder;
    std::string path = folder.File("huge.test");
    WriteFile(path, "");
    // Sparse: no disk space is taken, and the file is never read.
    ASSERT_EQ(truncate(path.c_str(), 2147483648LL), 0) << std::strerror(errno);

    int files_before = OpenFileCount();
    ErrorRecord rec;
    EXPECT_EQ(Source_FromFile(path.c_str(), &rec.err), nullptr);
    EXPECT_TRUE(rec.err.internal);
    EXPECT_EQ(
        std::string(rec.err.message),
        "File \"" + path +
            "\" is too big (2147483648 bytes, the largest supported size is 2147483647 bytes)");
    EXPECT_EQ(OpenFileCount(), files_before) << "the file must be closed";
}

TEST(SourceFromFile, NoMemoryClosesTheFile)
{
    TempFolder folder;
    std::string path = folder.File("case.test");
    WriteFile(path, "text");
    int files_before = OpenFileCount();
    int live_before = FailingHeap_Live();
    ErrorRecord rec;
    {
        // The inner braces end the refusal before the checks below, so these run with a working
        // heap.
        HeapRefusal refusal(0);
        EXPECT_EQ(Source_FromFile(path.c_str(), &rec.err), nullptr);
    }
    EXPECT_TRUE(rec.err.internal);
    EXPECT_STREQ(rec.err.message, "No memory");
    EXPECT_EQ(OpenFileCount(), files_before);
    // The error record is still alive here, so equal counts also mean that the "No memory" message
    // holds no heap block.
    EXPECT_EQ(FailingHeap_Live(), live_before);
}

// ---- Sources from memory ---------------------------------------------------

struct StringCase {
    const char *name;
    std::string text;  // the memory the body points into
    size_t offset;     // where the body starts in it
    int size;
    // Kept apart from size, which may be negative: "x = 1;\n" with size -1 gives 7.
    int expected_size;
    std::string expected_body;
};

void PrintTo(const StringCase &c, std::ostream *os)
{
    *os << c.name;
}

class SourceStringTest : public testing::TestWithParam<StringCase> {};

TEST_P(SourceStringTest, CopiesAsAStringOfAtMostSizeBytes)
{
    const StringCase &c = GetParam();
    ErrorRecord rec;
    SourcePtr s(Source_FromString("<input>", c.text.c_str() + c.offset, c.size, &rec.err));
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(rec.err.occurred);
    EXPECT_EQ(Source_GetSize(s.get()), c.expected_size);
    EXPECT_TRUE(BodyOf(s.get()) == c.expected_body);
    EXPECT_EQ(Source_GetBody(s.get())[c.expected_size], '\0');
    EXPECT_NE(Source_GetBody(s.get()), c.text.c_str() + c.offset) << "the body is a copy";
    EXPECT_STREQ(Source_GetName(s.get()), "<input>");
}

// Zero is a real size, unlike a negative one: offset 2 of "abcdef" with size 0 gives an empty body
// although "cdef" follows. For "ab\0cd", size 5 keeps the length 5 but nothing past the first zero
// is copied, so c and d read as zeros; size -1 measures the text and gives 2.
INSTANTIATE_TEST_SUITE_P(
    Strings, SourceStringTest,
    testing::Values(StringCase{"NegativeSizeMeansStrlen", "x = 1;\n", 0, -1, 7, "x = 1;\n"},
                    StringCase{"SizeCutsTheText", "abcdef", 0, 3, 3, "abc"},
                    StringCase{"ZeroSizeInTheMiddle", "abcdef", 2, 0, 0, ""},
                    StringCase{"EmptyText", "", 0, -1, 0, ""},
                    StringCase{"BytesAfterAZeroReadAsZeros", std::string("ab\0cd", 5), 0, 5, 5,
                               std::string("ab\0\0\0", 5)},
                    StringCase{"NegativeSizeStopsAtTheFirstZero", std::string("ab\0cd", 5), 0, -1,
                               2, "ab"}),
    [](const testing::TestParamInfo<StringCase> &info) { return std::string(info.param.name); });

TEST(SourceFromString, NullNameAnswersNull)
{
    ErrorRecord rec;
    SourcePtr s(Source_FromString(nullptr, "body", -1, &rec.err));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Source_GetName(s.get()), nullptr);
    EXPECT_STREQ(Source_GetBody(s.get()), "body");
}

TEST(SourceFromString, NoMemoryIsReported)
{
    ErrorRecord rec;
    // Declared after the record, so the heap works again by the time the record is freed.
    HeapRefusal refusal(0);
    EXPECT_EQ(Source_FromString("<output>", "RETURN 0", -1, &rec.err), nullptr);
    EXPECT_TRUE(rec.err.internal);
    EXPECT_STREQ(rec.err.message, "No memory");
}

TEST(SourceReferences, CopyIsTheSameTextAndTheLastFreeReleases)
{
    int live_before = FailingHeap_Live();
    ErrorRecord rec;
    // A raw pointer, because the test releases both references by hand and counts blocks after
    // each.
    Source *s = Source_FromString("<input>", "shared", -1, &rec.err);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(FailingHeap_Live() - live_before, 1) << "one block per Source";
    EXPECT_EQ(Source_Copy(s), s);
    EXPECT_EQ(s->refs, 2);
    Source_Free(s);
    // One reference is left, so the body must still be readable. After the next free the pointer
    // is dead and only the block count is looked at.
    EXPECT_STREQ(Source_GetBody(s), "shared");
    EXPECT_EQ(FailingHeap_Live() - live_before, 1);
    Source_Free(s);
    EXPECT_EQ(FailingHeap_Live(), live_before);
}

using SourceDeathTest = testing::Test;

TEST_F(SourceDeathTest, NullBodyStops)
{
    // A null body stops the program even with size 0, where no byte would have to be read.
    EXPECT_DEATH(
        {
            Error err;
            Error_Init(&err);
            Source_FromString("<input>", nullptr, 0, &err);
        },
        "body != NULL");
}

}  // namespace
