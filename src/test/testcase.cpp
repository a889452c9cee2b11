#include "test/testcase.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "utils/assert.h"

// The two directive keywords. Each is matched case-sensitively and only when
// no letter follows it, so that "#sources" stays ordinary text.
constexpr std::string_view SOURCE_DIRECTIVE = "#source";
constexpr std::string_view BYTECODE_DIRECTIVE = "#bytecode";

// The names given to the two section texts.

// The POSIX white space, spelled out so that no locale can change it.
bool isTestCaseSpace(char c)
{
    switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
            return true;
        default:
            return false;
    }
}

static bool is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Whether `word` begins at str and is not directly followed by a letter. The
// byte after the word is read only when the text goes on past it.
static bool starts_with_word(const char *str, size_t len, std::string_view word)
{
    if (len < word.size() || memcmp(str, word.data(), word.size()) != 0) return false;
    return len == word.size() || !is_letter(str[word.size()]);
}

bool startsWithSourceDirective(const char *str, size_t len)
{
    return starts_with_word(str, len, SOURCE_DIRECTIVE);
}

bool startsWithBytecodeDirective(const char *str, size_t len)
{
    return starts_with_word(str, len, BYTECODE_DIRECTIVE);
}

bool startsWithDirective(const char *str, size_t len)
{
    return startsWithSourceDirective(str, len) || startsWithBytecodeDirective(str, len);
}

// Where the text token that starts at i ends: at the first '#' that begins a
// directive occurrence, or at the end. Any other '#' is ordinary text.
static size_t end_of_text(const char *str, size_t len, size_t i)
{
    size_t q = i;
    while (q < len) {
        const void *hash = memchr(str + q, '#', len - q);
        if (hash == nullptr) return len;
        q = static_cast<size_t>(static_cast<const char *>(hash) - str);
        if (startsWithDirective(str + q, len - q)) return q;
        q++;
    }
    return len;
}

static TestCaseToken make_token(TokenType type, size_t offset, size_t length)
{
    return TestCaseToken{type, static_cast<int64_t>(offset), static_cast<int64_t>(length)};
}

// token -> DONE | "#source" | "#bytecode" | text, after optional white space
TestCaseToken nextToken(const char *str, size_t len, size_t *pos)
{
    size_t i = *pos;
    while (i < len && isTestCaseSpace(str[i])) i++;

    TestCaseToken token;
    if (i == len)
        token = make_token(TokenType_DONE, i, 0);
    else if (startsWithSourceDirective(str + i, len - i))
        token = make_token(TokenType_DIRECTIVE_SOURCE, i, SOURCE_DIRECTIVE.size());
    else if (startsWithBytecodeDirective(str + i, len - i))
        token = make_token(TokenType_DIRECTIVE_BYTECODE, i, BYTECODE_DIRECTIVE.size());
    else
        token = make_token(TokenType_TEXT, i, end_of_text(str, len, i) - i);
    *pos = i + static_cast<size_t>(token.length);
    return token;
}

namespace {

// Where one section's text lies in the file.
struct Section {
    bool seen;
    size_t offset;
    size_t length;
};

}  // namespace

// Reads the body that follows a directive ending at *pos. An empty body (the
// next token is a directive or the end) leaves *pos right after the directive,
// so that the directive that follows is read again as a directive.
static Section read_section_body(const char *str, size_t len, size_t *pos)
{
    size_t after_directive = *pos;
    TestCaseToken body = nextToken(str, len, pos);
    if (body.type == TokenType_TEXT)
        return Section{true, static_cast<size_t>(body.offset), static_cast<size_t>(body.length)};
    *pos = after_directive;
    return Section{true, static_cast<size_t>(body.offset), 0};
}

// Reports the message for a file that ended before both sections were seen,
// at the end of the text, where the missing directive would have to come.
static void report_missing(const Section &source, const Section &bytecode, size_t end, Error *error)
{
    int at = static_cast<int>(end);
    if (!source.seen && !bytecode.seen)
        Error_ReportAt(error, false, at, 0, "Missing both #source and #bytecode directives.");
    else if (!source.seen)
        Error_ReportAt(error, false, at, 0, "Missing #source directive.");
    else
        Error_ReportAt(error, false, at, 0, "Missing #bytecode directive.");
}

bool copyTestCaseSections(const char *str, const TestCaseSections &sections, TestCase *testcase,
                          Error *error)
{
    testcase->source = Source_FromString(SOURCE_SECTION_NAME, str + sections.source_offset,
                                         static_cast<int>(sections.source_length), error);
    if (testcase->source == nullptr) return false;
    testcase->bytecode = Source_FromString(BYTECODE_SECTION_NAME, str + sections.bytecode_offset,
                                           static_cast<int>(sections.bytecode_length), error);
    if (testcase->bytecode != nullptr) return true;
    Source_Free(testcase->source);
    testcase->source = nullptr;
    return false;
}

// testcase -> { directive section-text }, each of the two directives once
bool splitTestCaseText(const char *str, size_t len, TestCaseSections *sections, Error *error)
{
    VELK_ASSERT(str != NULL);
    Section source_section = {false, 0, 0};
    Section bytecode_section = {false, 0, 0};
    size_t pos = 0;
    for (;;) {
        TestCaseToken token = nextToken(str, len, &pos);
        switch (token.type) {
            case TokenType_TEXT:
                Error_ReportAt(error, false, static_cast<int>(token.offset),
                               static_cast<int>(token.length), "Expected a directive at offset %ld",
                               static_cast<long>(token.offset));
                return false;
            case TokenType_DONE:
                if (!source_section.seen || !bytecode_section.seen) {
                    report_missing(source_section, bytecode_section, len, error);
                    return false;
                }
                *sections = TestCaseSections{source_section.offset, source_section.length,
                                             bytecode_section.offset, bytecode_section.length};
                return true;
            case TokenType_DIRECTIVE_SOURCE:
                if (source_section.seen) {
                    Error_ReportAt(error, false, static_cast<int>(token.offset),
                                   static_cast<int>(token.length),
                                   "#source directive specified twice.");
                    return false;
                }
                source_section = read_section_body(str, len, &pos);
                break;
            case TokenType_DIRECTIVE_BYTECODE:
                if (bytecode_section.seen) {
                    Error_ReportAt(error, false, static_cast<int>(token.offset),
                                   static_cast<int>(token.length),
                                   "#bytecode directive specified twice.");
                    return false;
                }
                bytecode_section = read_section_body(str, len, &pos);
                break;
        }
    }
}
