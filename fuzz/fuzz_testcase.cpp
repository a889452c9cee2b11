// Fuzz target: the test-case splitter and its tokens; a refusal names a place
// inside the file.
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "test/testcase.h"

using namespace velk;

namespace {

// Walks the file's tokens: each starts where the previous one left off (after
// white space), stays inside the text, and the walk ends with one DONE token.
void check_tokens(const char *str, size_t len)
{
    size_t pos = 0;
    for (;;) {
        size_t before = pos;
        TestCaseToken token = nextToken(str, len, &pos);
        FUZZ_CHECK(token.offset >= static_cast<int64_t>(before));
        FUZZ_CHECK(token.length >= 0);
        FUZZ_CHECK(static_cast<size_t>(token.offset + token.length) <= len);
        FUZZ_CHECK(pos == static_cast<size_t>(token.offset + token.length));
        for (size_t i = before; i < static_cast<size_t>(token.offset); i++)
            FUZZ_CHECK(isTestCaseSpace(str[i]));
        if (token.type == TokenType_DONE) {
            FUZZ_CHECK(pos == len && token.length == 0);
            return;
        }
        FUZZ_CHECK(token.length > 0);
        bool directive = startsWithDirective(str + token.offset, len - token.offset);
        FUZZ_CHECK(directive == (token.type != TokenType_TEXT));
    }
}

// A section starts at a byte that is not white space and holds no directive
// occurrence: the next directive ends it.
void check_section(Source *section, const char *name)
{
    FUZZ_CHECK(strcmp(Source_GetName(section), name) == 0);
    const char *body = Source_GetBody(section);
    size_t size = static_cast<size_t>(Source_GetSize(section));
    FUZZ_CHECK(body[size] == '\0');
    FUZZ_CHECK(size == 0 || !isTestCaseSpace(body[0]));
    for (const char *p = body; (p = static_cast<const char *>(memchr(p, '#', size - (p - body))));
         p++)
        FUZZ_CHECK(!startsWithDirective(p, size - (p - body)));
}

// One input.
void fuzz_one(const uint8_t *data, size_t size)
{
    Source *file = FuzzSource("<fuzz>", data, size);
    check_tokens(Source_GetBody(file), size);

    Error error;
    Error_Init(&error);
    TestCaseSections sections;
    TestCase testcase;
    if (!splitTestCaseText(Source_GetBody(file), size, &sections, &error)) {
        FuzzCheckReported(error);
        FUZZ_CHECK(Error_HasPosition(&error));
        FUZZ_CHECK(error.pos_length >= 0 &&
                   static_cast<size_t>(error.pos_offset) + error.pos_length <= size);
    } else if (copyTestCaseSections(Source_GetBody(file), sections, &testcase, &error)) {
        check_section(testcase.source, "<input>");
        check_section(testcase.bytecode, "<output>");
        FUZZ_CHECK(static_cast<size_t>(Source_GetSize(testcase.source)) +
                       static_cast<size_t>(Source_GetSize(testcase.bytecode)) <=
                   size);
        Source_Free(testcase.source);
        Source_Free(testcase.bytecode);
    }
    Error_Free(&error);
    Source_Free(file);
}

}  // namespace

VELK_FUZZ_TARGET(fuzz_one)
