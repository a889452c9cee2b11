#pragma once
#include <cstddef>
#include <cstdint>

#include "velk/utils/error.h"
#include "velk/utils/source.h"

namespace velk {

// The test-case file format: a #source and a #bytecode section.

enum TokenType {
    TokenType_DONE = 0,
    TokenType_TEXT = 1,
    TokenType_DIRECTIVE_SOURCE = 2,
    TokenType_DIRECTIVE_BYTECODE = 3,
};

// The names the sections' Sources carry, which messages about them may show.
inline constexpr const char *SOURCE_SECTION_NAME = "<input>";
inline constexpr const char *BYTECODE_SECTION_NAME = "<output>";

struct TestCaseToken {
    TokenType type;
    int64_t offset;
    int64_t length;
};

// The splitter's result; after a successful split the caller owns both.
struct TestCase {
    Source *source;    // the #source section, named "<input>"
    Source *bytecode;  // the #bytecode section, named "<output>"
};

bool startsWithSourceDirective(const char *str, size_t len);
bool startsWithBytecodeDirective(const char *str, size_t len);
bool startsWithDirective(const char *str, size_t len);
// Reads the token of str at *pos and moves *pos past it.
TestCaseToken nextToken(const char *str, size_t len, size_t *pos);
// Where the two sections of a test-case text lie, as byte offsets and lengths
// into that text.
struct TestCaseSections {
    size_t source_offset;
    size_t source_length;
    size_t bytecode_offset;
    size_t bytecode_length;
};

// Finds both sections of the len bytes at str without copying them. On false
// error holds the splitter's message as parseTestCaseSource prints it after
// its "Error" heading (closing period, where the message has one, included).
bool splitTestCaseText(const char *str, size_t len, TestCaseSections *sections, Error *error);
// Copies both sections of the text at str into Sources of their own, named
// "<input>" and "<output>"; on false error says why and nothing is left to
// release.
bool copyTestCaseSections(const char *str, const TestCaseSections &sections, TestCase *testcase,
                          Error *error);
// Space, tab, newline, vertical tab, form feed and carriage return: the
// white space around sections.
bool isTestCaseSpace(char c);

}  // namespace velk
