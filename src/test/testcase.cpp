#include "test/testcase.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "velk/utils/assert.h"

namespace velk {

// The two directive keywords. Each is matched case-sensitively and only when
// no letter follows it, so that "#sources" stays ordinary text.
constexpr std::string_view SOURCE_DIRECTIVE = "#source";
constexpr std::string_view BYTECODE_DIRECTIVE = "#bytecode";

// The names given to the two section texts.

// The POSIX white space, spelled out so that no locale can change it.
constexpr std::array<bool, 256> makeSpaceTable()
{
    std::array<bool, 256> table{};
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[c] = true;
    return table;
}

constexpr std::array<bool, 256> space_table = makeSpaceTable();

static bool is_space(char c)
{
    return space_table[static_cast<unsigned char>(c)];
}

bool isTestCaseSpace(char c)
{
    return is_space(c);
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

// The kind of the token that starts at str[i], a byte that is not white
// space: one of the directives, else text. Both directives begin with '#',
// so any other byte is text at once.
static TokenType token_type_at(const char *str, size_t len, size_t i)
{
    if (str[i] != '#') return TokenType_TEXT;
    if (starts_with_word(str + i, len - i, SOURCE_DIRECTIVE)) return TokenType_DIRECTIVE_SOURCE;
    if (starts_with_word(str + i, len - i, BYTECODE_DIRECTIVE)) return TokenType_DIRECTIVE_BYTECODE;
    return TokenType_TEXT;
}

static size_t directive_length(TokenType type)
{
    return type == TokenType_DIRECTIVE_SOURCE ? SOURCE_DIRECTIVE.size() : BYTECODE_DIRECTIVE.size();
}

static size_t skip_space(const char *str, size_t len, size_t i)
{
    while (i < len && is_space(str[i])) i++;
    return i;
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
        if (token_type_at(str, len, q) != TokenType_TEXT) return q;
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
    size_t i = skip_space(str, len, *pos);
    TestCaseToken token;
    if (i == len) {
        token = make_token(TokenType_DONE, i, 0);
    } else {
        TokenType type = token_type_at(str, len, i);
        size_t end = type == TokenType_TEXT ? end_of_text(str, len, i) : i + directive_length(type);
        token = make_token(type, i, end - i);
    }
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

// Reads the body that follows a directive ending at *pos: the text token
// there, if the next token is text. An empty body (the next token is a
// directive or the end) leaves *pos right after the directive, so that the
// directive that follows is read again as a directive.
static Section read_section_body(const char *str, size_t len, size_t *pos)
{
    size_t start = skip_space(str, len, *pos);
    if (start == len || token_type_at(str, len, start) != TokenType_TEXT)
        return Section{true, start, 0};
    size_t end = end_of_text(str, len, start);
    *pos = end;
    return Section{true, start, end - start};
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
// The tokens are read in place (as nextToken reads them) rather than through
// it: a directive is its own token and each body one text token, so the
// whole walk is a few white-space skips and one '#' search per section.
bool splitTestCaseText(const char *str, size_t len, TestCaseSections *sections, Error *error)
{
    VELK_ASSERT(str != NULL);
    Section source_section = {false, 0, 0};
    Section bytecode_section = {false, 0, 0};
    size_t pos = 0;
    for (;;) {
        size_t at = skip_space(str, len, pos);
        if (at == len) {
            if (!source_section.seen || !bytecode_section.seen) {
                report_missing(source_section, bytecode_section, len, error);
                return false;
            }
            *sections = TestCaseSections{source_section.offset, source_section.length,
                                         bytecode_section.offset, bytecode_section.length};
            return true;
        }
        TokenType type = token_type_at(str, len, at);
        if (type == TokenType_TEXT) {
            size_t length = end_of_text(str, len, at) - at;
            Error_ReportAt(error, false, static_cast<int>(at), static_cast<int>(length),
                           "Expected a directive at offset %ld", static_cast<long>(at));
            return false;
        }
        bool is_source = type == TokenType_DIRECTIVE_SOURCE;
        Section *section = is_source ? &source_section : &bytecode_section;
        if (section->seen) {
            Error_ReportAt(error, false, static_cast<int>(at),
                           static_cast<int>(directive_length(type)),
                           is_source ? "#source directive specified twice."
                                     : "#bytecode directive specified twice.");
            return false;
        }
        pos = at + directive_length(type);
        *section = read_section_body(str, len, &pos);
    }
}

}  // namespace velk
