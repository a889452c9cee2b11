#include "velk/compiler/tokenizer.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "velk/utils/assert.h"

namespace velk_internal {
using namespace velk;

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
    CC_WORD = 16,         // letters, digits and "_": the bytes after an identifier's first
    CC_STRING_STOP = 32,  // quotes, "\" and the zero byte: the bytes a string scan looks at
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
    for (const char *p = "\"'\\"; *p; p++) t.of[static_cast<unsigned char>(*p)] |= CC_STRING_STOP;
    t.of[0] |= CC_STRING_STOP;
    return t;
}

static constexpr CharClassTable char_classes = make_char_classes();

// What a token's first byte makes it start, for the scan's dispatch.
enum LeadKind : uint8_t {
    LEAD_OTHER,  // any other byte: a character token of its own
    LEAD_SPACE,
    LEAD_COMMENT,
    LEAD_ZERO,  // the terminator, or a zero byte inside the body
    LEAD_WORD,
    LEAD_DIGIT,
    LEAD_QUOTE,
    LEAD_OPER,
    LEAD_KIND_COUNT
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
    t.of[0] = LEAD_ZERO;
    t.of[static_cast<unsigned char>('#')] = LEAD_COMMENT;
    t.of[static_cast<unsigned char>('"')] = LEAD_QUOTE;
    t.of[static_cast<unsigned char>('\'')] = LEAD_QUOTE;
    return t;
}

// Both tables in one record, so that the loop over tokens reaches both from
// one address register.
struct ByteTables {
    CharClassTable classes;
    LeadTable leads;
};

static constexpr ByteTables byte_tables = {char_classes, make_lead_table()};

static bool has_class(char ch, uint8_t cls)
{
    return (byte_tables.classes.of[static_cast<unsigned char>(ch)] & cls) != 0;
}

static bool is_ident_char(char ch)
{
    return has_class(ch, CC_WORD);
}

bool isoper(int ch)
{
    return ch >= 0 && ch < 256 && (byte_tables.classes.of[ch] & CC_OPER) != 0;
}

// The kind of the two-byte row of optable that begins with a byte, with the
// byte that must follow it: a run of two operator characters is one token
// only when it is such a row.
struct OperatorPair {
    uint8_t second[256];  // 0: no two-byte row begins with this byte
    int kind[256];
    bool unique;  // no two two-byte rows share their first byte
};

static constexpr OperatorPair make_operator_pairs()
{
    OperatorPair t{};
    t.unique = true;
    for (const TokenRow &row : optable) {
        if (row.length != 2) continue;
        auto first = static_cast<unsigned char>(row.text[0]);
        if (t.second[first] != 0) t.unique = false;
        t.second[first] = static_cast<unsigned char>(row.text[1]);
        t.kind[first] = row.kind;
    }
    return t;
}

static constexpr OperatorPair operator_pairs = make_operator_pairs();
static_assert(operator_pairs.unique, "one two-byte operator per first byte");

// Keywords by their first byte and length: no two keywords share both, so a
// word is a keyword only if it equals the one row found there. Slots per
// first byte are a power of two so that the index is a shift and an add.
static constexpr int MAX_KEYWORD_LENGTH = 6;
static constexpr int KEYWORD_SLOTS = 8;
static_assert(MAX_KEYWORD_LENGTH < KEYWORD_SLOTS);

// A keyword's bytes as one 64-bit word loaded from memory would hold them, so
// that a word of the text is compared with one load, mask and compare.
static constexpr uint64_t pack_bytes(const char *text, int length)
{
    uint64_t packed = 0;
    for (int k = 0; k < length; k++) {
        int shift = std::endian::native == std::endian::little ? 8 * k : 56 - 8 * k;
        packed |= static_cast<uint64_t>(static_cast<unsigned char>(text[k])) << shift;
    }
    return packed;
}

struct KeywordIndex {
    int8_t row[128][KEYWORD_SLOTS];  // by first byte and length: index into kwords, or -1
    uint64_t text[KWORD_COUNT];      // each row's text, packed
    uint64_t mask[KEYWORD_SLOTS];    // the bytes of a packed word of each length
    bool unique;                     // no two rows fell on one slot
};

static constexpr KeywordIndex make_keyword_index()
{
    KeywordIndex t{};
    t.unique = true;
    for (auto &by_length : t.row)
        for (int8_t &row : by_length) row = -1;
    for (int i = 0; i < KWORD_COUNT; i++) {
        auto first = static_cast<unsigned char>(kwords[i].text[0]);
        int length = kwords[i].length;
        if (first >= 128 || length > MAX_KEYWORD_LENGTH || t.row[first][length] >= 0)
            t.unique = false;
        else
            t.row[first][length] = static_cast<int8_t>(i);
        t.text[i] = pack_bytes(kwords[i].text, length);
    }
    for (int length = 0; length < KEYWORD_SLOTS; length++)
        t.mask[length] = pack_bytes("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", length);
    return t;
}

static constexpr KeywordIndex keyword_index = make_keyword_index();
static_assert(keyword_index.unique, "one keyword per first byte and length, all ASCII");

// How many of the eight bytes at p are spaces before the first other byte.
static int leading_spaces(const char *p)
{
    uint64_t word;
    memcpy(&word, p, sizeof word);
    word ^= 0x2020202020202020u;  // spaces become zero bytes
    if (word == 0) return 8;
    // The first byte in memory is the lowest on a little-endian machine.
    int bits = std::endian::native == std::endian::little ? std::countr_zero(word)
                                                          : std::countl_zero(word);
    return bits / 8;
}

// The kind of the word of length bytes at text (a letter or "_" first, so an
// ASCII byte); last_readable is the last byte the scan may read, the
// terminator.
static int word_kind(const char *text, int length, const char *last_readable)
{
    if (length >= KEYWORD_SLOTS) return TIDENT;
    int row = keyword_index.row[static_cast<unsigned char>(text[0])][length];
    if (row < 0) return TIDENT;
    if (last_readable - text >= 7) {
        uint64_t word;
        memcpy(&word, text, sizeof word);
        return (word & keyword_index.mask[length]) == keyword_index.text[row] ? kwords[row].kind
                                                                              : TIDENT;
    }
    // Too near the end for one 8-byte load; the first bytes are equal already.
    for (int k = 1; k < length; k++)
        if (text[k] != kwords[row].text[k]) return TIDENT;
    return kwords[row].kind;
}

// string -> quote (("\" any) | any but quote)* quote, the same quote at both
// ends. The end of the literal at open, or null when the body ends first.
// Out of line: strings are rare, and inlined the scan crowds the registers
// of the loop over all tokens.
__attribute__((noinline)) static const char *scan_string(const char *open, const char *end)
{
    char quote = *open;
    const char *q = open + 1;
    // q never passes end before it is read.
    for (;;) {
        while (!has_class(*q, CC_STRING_STOP)) q++;
        if (*q == quote) return q + 1;
        if (q == end) return nullptr;
        q += *q == '\\' ? 2 : 1;
        if (q > end) return nullptr;
    }
}

// ---------------------------------------------------------------------------
// The token list
// ---------------------------------------------------------------------------

// Reports, at the offset where a token begins, that the arena refused it.
static Token *no_memory(Error *error, int offset)
{
    Error_ReportAt(error, true, offset, 0, "No memory");
    return nullptr;
}

// A new token at offset, linked after *last, which it becomes; null when the
// arena refuses it. Its kind and length are the caller's to fill in.
static inline Token *new_token(BPAlloc *alloc, Token **last, int offset)
{
    Token *tok = static_cast<Token *>(BPAlloc_Malloc(alloc, sizeof(Token)));
    if (tok == nullptr) return nullptr;
    tok->prev = *last;
    tok->offset = offset;
    (*last)->next = tok;
    *last = tok;
    return tok;
}

// The scan below leans on the zero byte that follows every source body: it
// is no space, letter, digit or operator, so the loops over those classes
// stop at the end without a bound test, and a byte after one of them may be
// read. Loops over other bytes (strings) test the bound, as a zero byte may
// stand inside the body. A token is allocated once its first byte is seen,
// before its text is scanned: one arena request per token in text order, and
// an exhausted arena is reported before the text's own fault.
Token *tokenize(Source *source, BPAlloc *alloc, Error *error)
{
    VELK_ASSERT(source != NULL);
    const char *str = source->body;
    int len = source->size;
    VELK_ASSERT(str != NULL);
    VELK_ASSERT(len >= 0);

    VELK_ASSERT(str[len] == '\0');
    const char *const end = str + len;
    // Checked once here, so that the arena's own check folds away in the loop.
    VELK_ASSERT(alloc != NULL);

    // The list hangs from a record of our own, so that linking a token needs
    // no test for the first; the first token's prev is cleared at the end.
    Token head;
    Token *last = &head;
    const char *p = str;
    Token *tok;
    for (;;) {
        // Most tokens are apart by one space: skipped before the dispatch.
        while (*p == ' ') p++;
        const char *start = p;
        // Labels as values (a GNU extension of both g++ and clang++), in the
        // order of LeadKind: the dispatch is one indexed jump, where a switch
        // costs a range test and a second table read. Measured (callgrind,
        // 200 kB program): a plain switch over LeadKind costs 8.2 % more
        // of the tokenizer (2,915,317 -> 3,154,242 instructions), a default
        // case or a masked index more still.
        static const void *const handlers[LEAD_KIND_COUNT] = {
            &&lead_other, &&lead_space, &&lead_comment, &&lead_zero,
            &&lead_word,  &&lead_digit, &&lead_quote,   &&lead_oper};
        goto *handlers[byte_tables.leads.of[static_cast<unsigned char>(*p)]];
        {
        lead_space:
            p++;
            // Mostly a line feed and the next line's indentation: its spaces are
            // counted eight at a time while eight bytes are readable.
            while (end - p >= 7) {
                int spaces = leading_spaces(p);
                p += spaces;
                if (spaces < 8) break;
            }
            while (has_class(*p, CC_SPACE)) p++;
            continue;
        lead_comment : {
            // A comment runs up to the next line feed.
            const void *line_end = memchr(p, '\n', static_cast<size_t>(end - p));
            p = line_end != nullptr ? static_cast<const char *>(line_end) : end;
            continue;
        }
        lead_zero:
            if (p == end) goto finish;
            // A zero byte inside the body is a character token.
            goto lead_other;
        // identifier -> (letter | "_") (letter | digit | "_")*, unless it is a keyword
        lead_word:
            if ((tok = new_token(alloc, &last, static_cast<int>(p - str))) == nullptr) goto refused;
            do p++;
            while (is_ident_char(*p));
            tok->kind = word_kind(start, static_cast<int>(p - start), end);
            tok->length = static_cast<int>(p - start);
            continue;
        // number -> digit+ ("." digit+)?
        lead_digit:
            if ((tok = new_token(alloc, &last, static_cast<int>(p - str))) == nullptr) goto refused;
            do p++;
            while (has_class(*p, CC_DIGIT));
            tok->kind = TINT;
            // A "." is no zero byte, so the byte after it is readable.
            if (*p == '.' && has_class(p[1], CC_DIGIT)) {
                p++;
                do p++;
                while (has_class(*p, CC_DIGIT));
                tok->kind = TFLOAT;
            }
            tok->length = static_cast<int>(p - start);
            continue;
        // string -> quote (("\" any) | any but quote)* quote, the same quote at both ends
        lead_quote:
            if ((tok = new_token(alloc, &last, static_cast<int>(p - str))) == nullptr) goto refused;
            p = scan_string(p, end);
            if (p == nullptr) {
                // The open literal runs to the end of the text.
                Error_ReportAt(error, false, static_cast<int>(start - str),
                               static_cast<int>(end - start), "Source ended inside string literal");
                return nullptr;
            }
            tok->kind = TSTRING;
            tok->length = static_cast<int>(p - start);
            continue;
        lead_oper : {
            if ((tok = new_token(alloc, &last, static_cast<int>(p - str))) == nullptr) goto refused;
            // A run of operator characters is one token only when all of it
            // is a row of optable, and no row is longer than two. The byte
            // after an operator character is readable, as it is no zero byte.
            auto ch = static_cast<unsigned char>(*p);
            unsigned char second = operator_pairs.second[ch];
            if (second != 0 && second == static_cast<unsigned char>(p[1]) &&
                !isoper(static_cast<unsigned char>(p[2]))) {
                tok->kind = operator_pairs.kind[ch];
                tok->length = 2;
                p += 2;
                continue;
            }
            tok->kind = ch;
            tok->length = 1;
            p++;
            continue;
        }
        lead_other:
            // Any other byte stands alone.
            if ((tok = new_token(alloc, &last, static_cast<int>(p - str))) == nullptr) goto refused;
            tok->kind = static_cast<unsigned char>(*p);
            tok->length = 1;
            p++;
            continue;
        }
    refused:
        return no_memory(error, static_cast<int>(start - str));
    }

finish:
    Token *end_token = new_token(alloc, &last, len);
    if (end_token == nullptr) return no_memory(error, len);
    end_token->kind = TDONE;
    end_token->next = nullptr;
    end_token->length = 0;
    head.next->prev = nullptr;
    return head.next;
}

}  // namespace velk_internal
