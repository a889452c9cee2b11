#include "compiler/tokenizer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "utils/assert.h"

namespace velk_internal {

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

// A token kind with the exact text that makes it.
struct TokenRow {
    int kind;
    int length;
    const char *text;
};

#define VELK_TOKEN_ROW(kind, name, text) {kind, static_cast<int>(sizeof(text) - 1), text},
#define VELK_CHARACTER_ROW(ch, text) {ch, 1, text},

// Keywords, searched in this order; case-sensitive.
static constexpr TokenRow kwords[] = {VELK_KEYWORD_TOKENS(VELK_TOKEN_ROW)};
static constexpr int KWORD_COUNT = static_cast<int>(std::size(kwords));
static_assert(KWORD_COUNT == 13);

// Operators: a run of operator characters is one token only when the whole
// run is one of these rows.
static constexpr TokenRow optable[] = {VELK_CHARACTER_OPERATORS(VELK_CHARACTER_ROW)
                                           VELK_OPERATOR_TOKENS(VELK_TOKEN_ROW)};
static constexpr int OPTABLE_COUNT = static_cast<int>(std::size(optable));
static_assert(OPTABLE_COUNT == 12);

static constexpr const char *named_kinds[] = {
#define VELK_TOKEN_NAME(kind, name, text) name,
    VELK_NAMED_TOKENS(VELK_TOKEN_NAME)
#undef VELK_TOKEN_NAME
};
static_assert(std::size(named_kinds) == TGEQ - TDONE + 1);

const char *Token_KindName(int kind)
{
    if (kind < TDONE || kind > TGEQ) return nullptr;
    return named_kinds[kind - TDONE];
}

// The longest row of optable: a run longer than this can never match a row,
// so the tokenizer never looks further into a run than one byte past it.
static constexpr int MAX_OPERATOR_LENGTH = 2;

static constexpr bool rows_fit(const TokenRow *rows, int count, int max_length)
{
    for (int i = 0; i < count; i++)
        if (rows[i].length > max_length || rows[i].length < 1) return false;
    return true;
}
static_assert(rows_fit(optable, OPTABLE_COUNT, MAX_OPERATOR_LENGTH));

// Character classes of the POSIX locale, indexed by unsigned byte; bytes
// 0x80 to 0xFF belong to none of them.
enum CharClass : uint8_t {
    CC_SPACE = 1,
    CC_LETTER = 2,
    CC_DIGIT = 4,
    CC_OPER = 8,
    CC_WORD = 16,  // letters, digits and "_": the bytes after an identifier's first
};

struct CharClassTable {
    uint8_t of[256];
};

static constexpr CharClassTable make_char_classes()
{
    CharClassTable t{};
    for (const char *p = " \t\n\v\f\r"; *p; p++) t.of[static_cast<unsigned char>(*p)] |= CC_SPACE;
    for (int c = 'a'; c <= 'z'; c++) t.of[c] |= CC_LETTER;
    for (int c = 'A'; c <= 'Z'; c++) t.of[c] |= CC_LETTER;
    for (int c = '0'; c <= '9'; c++) t.of[c] |= CC_DIGIT;
    for (int c = 0; c < 256; c++)
        if (t.of[c] & (CC_LETTER | CC_DIGIT)) t.of[c] |= CC_WORD;
    t.of[static_cast<unsigned char>('_')] |= CC_WORD;
    // Every character operator, and "!", which only begins "!=".
#define VELK_OPERATOR_CLASS(ch, text) t.of[static_cast<unsigned char>(ch)] |= CC_OPER;
    VELK_CHARACTER_OPERATORS(VELK_OPERATOR_CLASS)
#undef VELK_OPERATOR_CLASS
    t.of[static_cast<unsigned char>('!')] |= CC_OPER;
    return t;
}

static constexpr CharClassTable char_classes = make_char_classes();

static bool has_class(char ch, uint8_t cls)
{
    return (char_classes.of[static_cast<unsigned char>(ch)] & cls) != 0;
}

static bool is_ident_char(char ch)
{
    return has_class(ch, CC_WORD);
}

bool isoper(int ch)
{
    return ch >= 0 && ch < 256 && (char_classes.of[ch] & CC_OPER) != 0;
}

// The kind of the row of `rows` whose text is exactly `length` bytes of
// `text`, or -1 when there is none.
static int lookup_row(const TokenRow *rows, int count, const char *text, int length)
{
    for (int i = 0; i < count; i++)
        if (rows[i].length == length && memcmp(rows[i].text, text, length) == 0)
            return rows[i].kind;
    return -1;
}

// ---------------------------------------------------------------------------
// Scanning: each rule gets the body, its size and the start position and
// returns the token's length, setting its kind.
// ---------------------------------------------------------------------------

// What a token's first byte makes it start, for the scan's dispatch: one
// table read per token instead of a chain of class tests.
enum LeadKind : uint8_t {
    LEAD_OTHER,  // any other byte: a character token of its own
    LEAD_SPACE,
    LEAD_COMMENT,
    LEAD_WORD,
    LEAD_DIGIT,
    LEAD_QUOTE,
    LEAD_OPER,
};

struct LeadTable {
    uint8_t of[256];
};

static constexpr LeadTable make_lead_table()
{
    LeadTable t{};
    for (int c = 0; c < 256; c++) {
        uint8_t cls = char_classes.of[c];
        if (cls & CC_SPACE)
            t.of[c] = LEAD_SPACE;
        else if ((cls & CC_LETTER) || c == '_')
            t.of[c] = LEAD_WORD;
        else if (cls & CC_DIGIT)
            t.of[c] = LEAD_DIGIT;
        else if (cls & CC_OPER)
            t.of[c] = LEAD_OPER;
    }
    t.of[static_cast<unsigned char>('#')] = LEAD_COMMENT;
    t.of[static_cast<unsigned char>('"')] = LEAD_QUOTE;
    t.of[static_cast<unsigned char>('\'')] = LEAD_QUOTE;
    return t;
}

static constexpr LeadTable lead_kinds = make_lead_table();

static LeadKind lead_of(char ch)
{
    return static_cast<LeadKind>(lead_kinds.of[static_cast<unsigned char>(ch)]);
}

// Keywords by their first letter and length: no two keywords share both,
// so a word is a keyword only if it equals the one row found there.
static constexpr int MAX_KEYWORD_LENGTH = 6;

struct KeywordIndex {
    int8_t row[26][MAX_KEYWORD_LENGTH + 1];  // index into kwords, or -1
    bool unique;                             // no two rows fell on one slot
};

static constexpr KeywordIndex make_keyword_index()
{
    KeywordIndex t{};
    t.unique = true;
    for (auto &by_length : t.row)
        for (int8_t &row : by_length) row = -1;
    for (int i = 0; i < KWORD_COUNT; i++) {
        int first = kwords[i].text[0] - 'a';
        int length = kwords[i].length;
        if (first < 0 || first >= 26 || length > MAX_KEYWORD_LENGTH || t.row[first][length] >= 0)
            t.unique = false;
        else
            t.row[first][length] = static_cast<int8_t>(i);
    }
    return t;
}

static constexpr KeywordIndex keyword_index = make_keyword_index();
static_assert(keyword_index.unique, "one keyword per first letter and length, all lower case");

// The keyword kind of the length bytes at text, or -1.
static int lookup_keyword(const char *text, int length)
{
    unsigned first = static_cast<unsigned char>(text[0]) - 'a';
    if (first >= 26 || length > MAX_KEYWORD_LENGTH) return -1;
    int row = keyword_index.row[first][length];
    if (row < 0 || memcmp(kwords[row].text + 1, text + 1, length - 1) != 0) return -1;
    return kwords[row].kind;
}

// The scans below lean on the zero byte that follows every source body: it
// is no space, letter, digit or operator, so the loops over those classes
// stop at the end without a bound test. Loops over other bytes (strings,
// comments) test the bound, as a zero byte may stand inside the body.

// Position of the first byte at or after i that is neither white space nor
// part of a comment ("#" up to the next line feed).
static int skip_spaces_and_comments(const char *str, int len, int i)
{
    for (;;) {
        while (lead_of(str[i]) == LEAD_SPACE) i++;
        if (i == len || str[i] != '#') return i;
        const void *line_end = memchr(str + i, '\n', static_cast<size_t>(len - i));
        if (line_end == nullptr) return len;
        i = static_cast<int>(static_cast<const char *>(line_end) - str);
    }
}

// identifier -> (letter | "_") (letter | digit | "_")*, unless it is a keyword
static int scan_word(const char *str, int i, int *kind)
{
    int j = i + 1;
    while (is_ident_char(str[j])) j++;
    int keyword = lookup_keyword(str + i, j - i);
    *kind = keyword < 0 ? TIDENT : keyword;
    return j - i;
}

// number -> digit+ ("." digit+)?
static int scan_number(const char *str, int i, int *kind)
{
    int j = i;
    while (has_class(str[j], CC_DIGIT)) j++;
    *kind = TINT;
    if (str[j] == '.' && has_class(str[j + 1], CC_DIGIT)) {
        j++;
        while (has_class(str[j], CC_DIGIT)) j++;
        *kind = TFLOAT;
    }
    return j - i;
}

// string -> quote (("\" any) | any but quote)* quote, the same quote at both
// ends. Returns -1 when the body ends before the closing quote.
static int scan_string(const char *str, int len, int i)
{
    char quote = str[i];
    int j = i + 1;
    while (j < len && str[j] != quote) j += str[j] == '\\' ? 2 : 1;
    if (j >= len) return -1;
    return j + 1 - i;
}

// The run of operator characters at i counts as one token only when all of
// it is a row of optable; otherwise its first character stands alone. A run
// is examined only as far as it could still match a row.
static int scan_operator(const char *str, int len, int i, int *kind)
{
    // Most operators stand alone: a run of one needs no row lookup.
    if (i + 1 >= len || !isoper(static_cast<unsigned char>(str[i + 1]))) {
        *kind = static_cast<unsigned char>(str[i]);
        return 1;
    }
    int run = 1;
    while (run <= MAX_OPERATOR_LENGTH && i + run < len &&
           isoper(static_cast<unsigned char>(str[i + run])))
        run++;
    int row = run <= MAX_OPERATOR_LENGTH ? lookup_row(optable, OPTABLE_COUNT, str + i, run) : -1;
    if (row < 0) {
        *kind = static_cast<unsigned char>(str[i]);
        return 1;
    }
    *kind = row;
    return run;
}

// ---------------------------------------------------------------------------
// The token list
// ---------------------------------------------------------------------------

// A new token from the arena, or null after reporting, at the offset where
// the token begins, that the arena is exhausted. Each token is allocated
// before its text is classified, so an exhausted arena is reported even
// where the text itself would fail.
static Token *new_token(BPAlloc *alloc, Error *error, int offset)
{
    Token *tok = static_cast<Token *>(BPAlloc_Malloc(alloc, sizeof(Token)));
    if (tok == nullptr) Error_ReportAt(error, true, offset, 0, "No memory");
    return tok;
}

// Fills tok in and links it after *last (or makes it the first).
static void link_token(Token *tok, Token **first, Token **last, int kind, int offset, int length)
{
    tok->kind = kind;
    tok->prev = *last;
    tok->next = nullptr;
    tok->offset = offset;
    tok->length = length;
    if (*last == nullptr)
        *first = tok;
    else
        (*last)->next = tok;
    *last = tok;
}

Token *tokenize(Source *source, BPAlloc *alloc, Error *error)
{
    VELK_ASSERT(source != NULL);
    const char *str = source->body;
    int len = source->size;
    VELK_ASSERT(str != NULL);
    VELK_ASSERT(len >= 0);

    VELK_ASSERT(str[len] == '\0');

    Token *first = nullptr;
    Token *last = nullptr;
    int i = skip_spaces_and_comments(str, len, 0);
    while (i < len) {
        Token *tok = new_token(alloc, error, i);
        if (tok == nullptr) return nullptr;
        char ch = str[i];
        int kind = static_cast<unsigned char>(ch);
        int length = 1;
        switch (lead_of(ch)) {
            case LEAD_WORD:
                length = scan_word(str, i, &kind);
                break;
            case LEAD_DIGIT:
                length = scan_number(str, i, &kind);
                break;
            case LEAD_QUOTE:
                length = scan_string(str, len, i);
                kind = TSTRING;
                if (length < 0) {
                    // The open literal runs to the end of the text.
                    Error_ReportAt(error, false, i, len - i, "Source ended inside string literal");
                    return nullptr;
                }
                break;
            case LEAD_OPER:
                length = scan_operator(str, len, i, &kind);
                break;
            default:
                // Spaces and comments were skipped; any other byte stands alone.
                break;
        }
        link_token(tok, &first, &last, kind, i, length);
        i = skip_spaces_and_comments(str, len, i + length);
    }
    Token *end = new_token(alloc, error, len);
    if (end == nullptr) return nullptr;
    link_token(end, &first, &last, TDONE, len, 0);
    return first;
}

}  // namespace velk_internal
