#include "velk/compiler/tokenizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "foundation.h"
#include "param_text.h"
#include "velk/utils/error.h"
#include "velk/utils/source.h"

using namespace velk;

using namespace velk_internal;

namespace {

// A text tokenized in an arena of its own.
struct Tokenized {
    Source *source = nullptr;
    // Declared as an owner: the arena goes when this object goes, and the tokens allocated from it
    // go too, so first must not be used after that.
    ArenaPtr alloc;
    Error error;
    // Null when tokenizing failed; error then says why.
    Token *first = nullptr;

    // An arena passed in becomes the property of this object, so callers hand over a fresh one and
    // do not release it. With none given, an ordinary arena is made.
    explicit Tokenized(std::string_view text, BPAlloc *arena = nullptr)
        : alloc(arena != nullptr ? arena : BPAlloc_Init(-1))
    {
        Error_Init(&error);
        // The size is passed explicitly because a text may contain zero bytes, at which a length
        // taken from the string would stop.
        source = Source_FromString("<input>", text.data(), static_cast<int>(text.size()), &error);
        first = tokenize(source, alloc.get(), &error);
    }
    ~Tokenized()
    {
        Source_Free(source);
        Error_Free(&error);
    }

    // Tokens separated by spaces: named kinds by name, literals and
    // identifiers with their text in parentheses, character kinds quoted
    // (or as \xHH). With `spans`, each token is followed by @offset:length.
    // Broken links render as "!link".
    std::string Render(bool spans = false) const
    {
        if (first == nullptr) return "error: " + std::string(error.message);
        std::string out;
        const Token *prev = nullptr;
        // prev trails one step behind t. The first token must therefore have a null back link, and
        // each later one must point at the token just visited.
        for (const Token *t = first; t != nullptr; prev = t, t = t->next) {
            if (!out.empty()) out += " ";
            if (t->prev != prev) out += "!link ";
            // There is no name for a kind that stands for a single character; the kind is then the
            // byte value itself.
            const char *name = Token_KindName(t->kind);
            // Tokens are cut out of the source by offset and length, so a wrong span shows up as
            // wrong text even when spans are not printed.
            std::string text(source->body + t->offset, static_cast<size_t>(t->length));
            if (name == nullptr) {
                char buf[8];
                // Bytes 0x20 to 0x7e can be shown as they are; anything else, such as half of a
                // UTF-8 sequence, is written in hex. The longest form, like \xC3, takes 5 bytes
                // with its terminator and fits the buffer.
                if (t->kind >= 0x20 && t->kind < 0x7f)
                    std::snprintf(buf, sizeof buf, "'%c'", t->kind);
                else
                    std::snprintf(buf, sizeof buf, "\\x%02X", t->kind);
                out += buf;
            } else if (t->kind == TINT || t->kind == TFLOAT || t->kind == TSTRING ||
                       t->kind == TIDENT) {
                out += std::string(name) + "(" + text + ")";
            } else {
                out += name;
            }
            if (spans) out += "@" + std::to_string(t->offset) + ":" + std::to_string(t->length);
            if (t->kind == TDONE && t->next != nullptr) out += " !after-done";
        }
        // After the loop prev is the last token, or null for an empty list; either way the list
        // must have finished with the end token.
        if (prev == nullptr || prev->kind != TDONE) out += " !no-done";
        return out;
    }
};

struct TokenCase {
    // A view carries its length, so a row can hold a zero byte in the middle of its text.
    std::string_view text;
    const char *tokens;
};

void PrintTo(const TokenCase &c, std::ostream *os)
{
    *os << ParamText(c.text);
}

class TokenTable : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenTable, YieldsTheTokens)
{
    Tokenized tz(GetParam().text);
    EXPECT_EQ(tz.Render(), GetParam().tokens) << "text: " << GetParam().text;
}

using namespace std::string_view_literals;

// A comment runs to the end of its line or of the text and leaves no token. It needs no space
// before it: in "a#b\nc" the "#" ends the word a.
INSTANTIATE_TEST_SUITE_P(SpacesAndComments, TokenTable,
                         testing::Values(TokenCase{"", "DONE"}, TokenCase{" \t\n\v\f\r", "DONE"},
                                         TokenCase{"# only a comment", "DONE"},
                                         TokenCase{"#a\n  #b\n#c", "DONE"},
                                         TokenCase{"a # note\nb", "IDENT(a) IDENT(b) DONE"},
                                         TokenCase{"x # comment on the last line", "IDENT(x) DONE"},
                                         TokenCase{"a#b\nc", "IDENT(a) IDENT(c) DONE"},
                                         // Indentation of 8 bytes and more, and spaces
                                         // up to the end of the text.
                                         TokenCase{"a\n        bc\n\t          d\n   ",
                                                   "IDENT(a) IDENT(bc) IDENT(d) DONE"},
                                         TokenCase{"\n                 x", "IDENT(x) DONE"}));

// A keyword must match the whole word in lower case, so iffy, do_ and If remain identifiers.
INSTANTIATE_TEST_SUITE_P(
    WordsAndKeywords, TokenTable,
    testing::Values(
        TokenCase{"iffy do_ _if If a1_b2 _",
                  "IDENT(iffy) IDENT(do_) IDENT(_if) IDENT(If) IDENT(a1_b2) IDENT(_) DONE"},
        TokenCase{"if fun not and or else none true false return while break do",
                  "IF FUN NOT AND OR ELSE NONE TRUE FALSE RETURN WHILE BREAK DO DONE"},
        TokenCase{"doo d r returns whil",
                  "IDENT(doo) IDENT(d) IDENT(r) IDENT(returns) IDENT(whil) DONE"},
        TokenCase{"NONE True", "IDENT(NONE) IDENT(True) DONE"},
        // Near misses that end the text: fewer than eight bytes are left for
        // the keyword compare.
        TokenCase{"trux", "IDENT(trux) DONE"}, TokenCase{"falsx", "IDENT(falsx) DONE"},
        TokenCase{"x = nonf", "IDENT(x) '=' IDENT(nonf) DONE"},
        TokenCase{"whilf", "IDENT(whilf) DONE"}, TokenCase{"fum", "IDENT(fum) DONE"},
        TokenCase{"ir", "IDENT(ir) DONE"}, TokenCase{"x=an", "IDENT(x) '=' IDENT(an) DONE"}));

// A float needs digits on both sides of the dot: "3." is an integer and a dot, ".5" a dot and an
// integer. After "1.5" a second dot starts a new token. There are no exponents, so "1e5" splits
// into 1 and e5, and a sign is always a token of its own.
INSTANTIATE_TEST_SUITE_P(NumbersAndDots, TokenTable,
                         testing::Values(TokenCase{"3.14", "FLOAT(3.14) DONE"},
                                         TokenCase{"3.", "INT(3) '.' DONE"},
                                         TokenCase{"3..4", "INT(3) '.' '.' INT(4) DONE"},
                                         TokenCase{".5", "'.' INT(5) DONE"},
                                         TokenCase{"1.5.3", "FLOAT(1.5) '.' INT(3) DONE"},
                                         TokenCase{"12ab", "INT(12) IDENT(ab) DONE"},
                                         TokenCase{"3.x", "INT(3) '.' IDENT(x) DONE"},
                                         TokenCase{"007 0.50", "INT(007) FLOAT(0.50) DONE"},
                                         TokenCase{"-1", "'-' INT(1) DONE"},
                                         TokenCase{"1e5", "INT(1) IDENT(e5) DONE"}));

// The token keeps its quotes and escapes as written. In 'a\\' the two backslashes pair up, so the
// quote after them closes the literal. '\q' passes here, since the tokenizer does not judge
// escapes; a parse of such a literal reports the invalid sequence.
INSTANTIATE_TEST_SUITE_P(Strings, TokenTable,
                         testing::Values(TokenCase{R"('it"s')", R"(STRING('it"s') DONE)"},
                                         TokenCase{R"("it's")", R"(STRING("it's") DONE)"},
                                         TokenCase{R"('a\'b')", R"(STRING('a\'b') DONE)"},
                                         TokenCase{R"('a\\' b)", R"(STRING('a\\') IDENT(b) DONE)"},
                                         TokenCase{R"("a\"b" "c")",
                                                   R"(STRING("a\"b") STRING("c") DONE)"},
                                         TokenCase{"'#x\ny'", "STRING('#x\ny') DONE"},
                                         TokenCase{R"('' "")", R"(STRING('') STRING("") DONE)"},
                                         TokenCase{R"('\q')", R"(STRING('\q') DONE)"}));

// A two-character operator is recognized only as the last two characters of an unbroken run of
// operator characters. In "a<=b" the run is "<=" and gives LEQ. In "a==-1" the run is "==-", its
// last two characters form no operator, and so it falls apart into '=', '=' and '-'. By the same
// rule "====" gives '=' '=' EQL, and a space, as in "= =", ends the run.
INSTANTIATE_TEST_SUITE_P(
    OperatorRuns, TokenTable,
    testing::Values(TokenCase{"a<=b", "IDENT(a) LEQ IDENT(b) DONE"},
                    TokenCase{"a=-1", "IDENT(a) '=' '-' INT(1) DONE"},
                    TokenCase{"a==-1", "IDENT(a) '=' '=' '-' INT(1) DONE"},
                    TokenCase{"a!=b", "IDENT(a) NQL IDENT(b) DONE"},
                    TokenCase{"!x", "'!' IDENT(x) DONE"}, TokenCase{"<==", "'<' EQL DONE"},
                    TokenCase{"====", "'=' '=' EQL DONE"}, TokenCase{">=>", "'>' '=' '>' DONE"},
                    TokenCase{"== != <= >= < > = , + - * /",
                              "EQL NQL LEQ GEQ '<' '>' '=' ',' '+' '-' '*' '/' DONE"},
                    TokenCase{"!! +- ,,", "'!' '!' '+' '-' ',' ',' DONE"},
                    TokenCase{"x>=1", "IDENT(x) GEQ INT(1) DONE"}, TokenCase{"= =", "'=' '=' DONE"},
                    // Runs that the end of the text cuts short.
                    TokenCase{"a<=", "IDENT(a) LEQ DONE"}, TokenCase{"a=", "IDENT(a) '=' DONE"},
                    TokenCase{"!", "'!' DONE"}));

// A byte that fits no other rule becomes a token of one byte, so the two bytes of a UTF-8 letter
// give two tokens. 0xA0 does not count as a space.
INSTANTIATE_TEST_SUITE_P(
    OtherCharacters, TokenTable,
    testing::Values(TokenCase{"$%?~", "'$' '%' '?' '~' DONE"},
                    TokenCase{"()[]{}.:;", "'(' ')' '[' ']' '{' '}' '.' ':' ';' DONE"},
                    TokenCase{"a\xC3\xA9z", "IDENT(a) \\xC3 \\xA9 IDENT(z) DONE"},
                    TokenCase{"\xA0x", "\\xA0 IDENT(x) DONE"},
                    // Zero bytes inside the size are characters too (a Source
                    // made from a string reads everything after one as zeros).
                    TokenCase{"a\0b"sv, "IDENT(a) \\x00 \\x00 DONE"}));

TEST(Tokenizer, SpansCoverEachTokenAndDoneSitsAtTheEnd)
{
    // The string starts at 4 and has 6 bytes with its quotes and backslash. The comment line takes
    // 11 to 14, so 12.5 lands at 16. The end token sits behind the trailing comment, at the full
    // size of 29, and not after the last visible token.
    Tokenized tz("ab  'c\\'d'\n# x\n 12.5<=\xC3 # end");
    EXPECT_EQ(tz.Render(true),
              "IDENT(ab)@0:2 STRING('c\\'d')@4:6 FLOAT(12.5)@16:4 LEQ@20:2 \\xC3@22:1 DONE@29:0");
    Tokenized empty("   ");
    EXPECT_EQ(empty.Render(true), "DONE@3:0");
}

// Zero bytes inside the body are characters of a literal like any other;
// only the terminator ends the text. The body is written after the Source is
// made, as a Source made from a string stops copying at a zero byte.
TEST(Tokenizer, ZeroBytesInsideALiteralArePartOfIt)
{
    struct ZeroCase {
        std::string_view text;  // '@' stands for a zero byte, here and in the tokens
        const char *tokens;
    };
    const ZeroCase cases[] = {
        {"'a@b' x", "STRING('a@b')@0:5 IDENT(x)@6:1 DONE@7:0"},
        {"\"@\"", "STRING(\"@\")@0:3 DONE@3:0"},
        {"'\\@'", "STRING('\\@')@0:4 DONE@4:0"},
        {"'a@", "error: Source ended inside string literal"},
        {"'@\\", "error: Source ended inside string literal"},
    };
    for (const ZeroCase &c : cases) {
        // The filler gives the Source the right size. The constructor tokenizes it as one harmless
        // identifier, so error is still unset when the real body is written and tokenized below.
        Tokenized tz(std::string(c.text.size(), 'x'));
        for (size_t k = 0; k < c.text.size(); k++)
            tz.source->body[k] = c.text[k] == '@' ? '\0' : c.text[k];
        tz.first = tokenize(tz.source, tz.alloc.get(), &tz.error);
        std::string rendered = tz.Render(true);
        // The expected text is a C string and would end at a zero byte, so zeros are turned back
        // into '@' before comparing.
        for (char &ch : rendered)
            if (ch == '\0') ch = '@';
        EXPECT_EQ(rendered, c.tokens) << c.text;
    }
}

TEST(Tokenizer, AnUnterminatedStringFails)
{
    // Besides plain open literals: the other kind of quote does not close one, nor does an escaped
    // quote. In the last text the first two backslashes pair up and the third escapes the quote.
    for (std::string_view text :
         {"'abc", "x = \"abc", "'abc\"", "'ab\\'", "'ab\\", "\"", "'a\\\\\\'"}) {
        Tokenized tz(text);
        EXPECT_EQ(tz.first, nullptr) << text;
        EXPECT_STREQ(tz.error.message, "Source ended inside string literal") << text;
        EXPECT_FALSE(tz.error.internal) << text;
    }
}

TEST(Tokenizer, IsoperHoldsForTheNineOperatorCharactersOnly)
{
    const char *oper = "+-*/<>!=,";
    // Zero is excluded by hand because strchr also finds the string's terminator and would report
    // a match for it.
    for (int ch = 0; ch < 256; ch++)
        EXPECT_EQ(isoper(ch), ch != 0 && std::strchr(oper, ch) != nullptr) << "character " << ch;
    // Values outside the byte range must be refused as well, among them the kind of a token that
    // is itself an operator.
    EXPECT_FALSE(isoper(TEQL));
    EXPECT_FALSE(isoper(-1));
}

// Refusing each allocation in turn, the final TDONE included, fails with
// "No memory" and never hands out a partial list.
TEST(Tokenizer, EveryTokenAllocationCanFail)
{
    const std::string_view text = "if x: y = 'z';";  // 7 tokens and TDONE
    int allocations = 0;
    for (int k = 1;; k++) {
        // Declared before tz, which takes over the arena, so the hooks are still there when the
        // arena is released.
        ArenaHooks hooks;
        hooks.refuse = {k + 1};
        Tokenized tz(text, OneChunkPerObjectArena(&hooks));
        if (tz.first != nullptr) {
            // Round k refuses call k + 1, and call 1 made the arena. The first success comes at k
            // = 9, when the refused call 10 is never made, which leaves 8 allocations.
            allocations = k - 1;
            break;
        }
        EXPECT_STREQ(tz.error.message, "No memory") << "allocation " << k;
        EXPECT_TRUE(tz.error.internal);
    }
    EXPECT_EQ(allocations, 8);
}

// A token is allocated before its text is scanned: with the arena exhausted
// at an unterminated literal, the arena's failure is the one reported.
TEST(Tokenizer, AnExhaustedArenaIsReportedBeforeAnUnterminatedString)
{
    ArenaHooks hooks;
    hooks.refuse = {3};  // call 1 makes the arena, call 2 the token x, call 3 the literal's
    Tokenized tz("x 'abc", OneChunkPerObjectArena(&hooks));
    EXPECT_EQ(tz.first, nullptr);
    EXPECT_STREQ(tz.error.message, "No memory");
    EXPECT_TRUE(tz.error.internal);
}

// ---------------------------------------------------------------------------
// Cursor
// ---------------------------------------------------------------------------

struct Cursor {
    Tokenized tz;
    // The braces zero the fields that the constructor does not set.
    ParseContext ctx{};

    explicit Cursor(std::string_view text) : tz(text)
    {
        // The context borrows everything from tz, including the address of its error, so it is
        // valid only while this Cursor exists.
        ctx.src = tz.source->body;
        ctx.token = tz.first;
        ctx.alloc = tz.alloc.get();
        ctx.error = &tz.error;
    }
};

TEST(TokenCursor, StepsForwardToDoneAndBack)
{
    // Three tokens: a, + and the end token at offset 3. Both next and prev return the kind of the
    // token they arrive at, not of the one they leave.
    Cursor c("a +");
    EXPECT_EQ(current(&c.ctx), TIDENT);
    EXPECT_EQ(current_token(&c.ctx), c.tz.first);
    EXPECT_FALSE(done(&c.ctx));
    EXPECT_EQ(next(&c.ctx), '+');
    EXPECT_EQ(next(&c.ctx), TDONE);
    EXPECT_TRUE(done(&c.ctx));
    EXPECT_EQ(current_token(&c.ctx)->offset, 3);
    EXPECT_EQ(prev(&c.ctx), '+');
    EXPECT_EQ(prev(&c.ctx), TIDENT);
    EXPECT_EQ(current_token(&c.ctx), c.tz.first);
}

// The scan reads past names, numbers and operators without a bound test, as
// every Source body ends in a zero byte: a body without it is a contract
// violation, stopped before any byte past it is read.
TEST(TokenizerDeathTest, ABodyWithoutItsZeroByteIsAContractViolation)
{
    Tokenized tz("abc");
    tz.source->body[tz.source->size] = 'x';
    EXPECT_DEATH(tokenize(tz.source, tz.alloc.get(), &tz.error), "str\\[len\\] == '\\\\0'");
    tz.source->body[tz.source->size] = '\0';
}

TEST(TokenCursorDeathTest, NextPastDoneIsAContractViolation)
{
    Cursor c("x");
    // This step is allowed, as it moves from x onto the end token; only the following one breaks
    // the contract.
    next(&c.ctx);
    EXPECT_DEATH(next(&c.ctx), "ctx->token->kind != TDONE");
}

TEST(TokenCursorDeathTest, PrevOnTheFirstTokenIsAContractViolation)
{
    Cursor c("x y");
    EXPECT_DEATH(prev(&c.ctx), "ctx->token->prev != NULL");
}

TEST(TokenCursorDeathTest, NullContextOrTokenIsAContractViolation)
{
    Cursor c("x");
    EXPECT_DEATH(current(nullptr), "ctx != NULL");
    // Now the context itself is valid and only its token is missing, which trips the second
    // condition instead of the first.
    c.ctx.token = nullptr;
    EXPECT_DEATH(current_token(&c.ctx), "ctx->token != NULL");
    EXPECT_DEATH(next(&c.ctx), "ctx->token != NULL");
}

}  // namespace
