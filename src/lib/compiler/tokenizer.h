#pragma once
#include <cstddef>

#include "velk/compiler/ast.h"
#include "velk/compiler/stack_budget.h"
#include "velk/utils/assert.h"
#include "velk/utils/bpalloc.h"
#include "velk/utils/error.h"
#include "velk/utils/source.h"

// The compiler's internals, kept out of the names a program linking the
// library may use itself.
namespace velk_internal {
using namespace velk;

// Velk tokens: a doubly linked list in an arena, ended by one TDONE token.
// Kinds below 256 are character codes; named kinds start at 256.

// Every named token kind, in the order of its value, with its display name
// (used by tests and tools) and the text that makes it. Kinds made by a rule
// (numbers, strings, names, the end) have no text of their own; keywords are
// searched in this order.
#define VELK_RULE_TOKENS(X)  \
    X(TDONE, "DONE", "")     \
    X(TINT, "INT", "")       \
    X(TFLOAT, "FLOAT", "")   \
    X(TSTRING, "STRING", "") \
    X(TIDENT, "IDENT", "")
#define VELK_KEYWORD_TOKENS(X)       \
    X(TKWIF, "IF", "if")             \
    X(TKWFUN, "FUN", "fun")          \
    X(TKWNOT, "NOT", "not")          \
    X(TKWAND, "AND", "and")          \
    X(TKWOR, "OR", "or")             \
    X(TKWELSE, "ELSE", "else")       \
    X(TKWNONE, "NONE", "none")       \
    X(TKWTRUE, "TRUE", "true")       \
    X(TKWFALSE, "FALSE", "false")    \
    X(TKWRETURN, "RETURN", "return") \
    X(TKWWHILE, "WHILE", "while")    \
    X(TKWBREAK, "BREAK", "break")    \
    X(TKWDO, "DO", "do")
#define VELK_OPERATOR_TOKENS(X) \
    X(TEQL, "EQL", "==")        \
    X(TNQL, "NQL", "!=")        \
    X(TLEQ, "LEQ", "<=")        \
    X(TGEQ, "GEQ", ">=")
#define VELK_NAMED_TOKENS(X) VELK_RULE_TOKENS(X) VELK_KEYWORD_TOKENS(X) VELK_OPERATOR_TOKENS(X)

// The characters that are operator tokens on their own ("!" is an operator
// character, but only the first half of "!=").
#define VELK_CHARACTER_OPERATORS(X) \
    X('+', "+") X('-', "-") X('*', "*") X('/', "/") X('<', "<") X('>', ">") X('=', "=") X(',', ",")

enum TokenKind {
    TLAST_CHARACTER = 255,  // kinds up to here are character codes
#define VELK_TOKEN_ENUM(kind, name, text) kind,
    VELK_NAMED_TOKENS(VELK_TOKEN_ENUM)
#undef VELK_TOKEN_ENUM
};
static_assert(TDONE == 256 && TGEQ == 277, "token kinds keep their values");

// The display name of a named token kind ("DONE", "INT", "IF", "EQL", ...),
// or null for a character kind or a value that is no token kind.
const char *Token_KindName(int kind);

struct Token {
    int kind;
    Token *prev;
    Token *next;
    int offset;  // byte offset of the first character in the source body
    int length;  // bytes covered (0 for TDONE)
};

// The parser's cursor over the token list.
struct ParseContext {
    const char *src;  // the source body
    Token *token;     // current token, never null
    BPAlloc *alloc;   // arena for tokens and tree records
    Error *error;
    int depth;          // levels enclosing the construct being parsed (see MAX_TREE_DEPTH)
    int height;         // height of the subtree the last parse function returned
    StackBudget stack;  // how deep the parse functions may recurse
};

// The first token of src's text, or null after reporting into error.
Token *tokenize(Source *source, BPAlloc *alloc, Error *error);
// parse with the tokens in token_alloc and everything else (the tree, its
// names and strings, the AST record) in alloc: the tree holds no pointer
// into the tokens, so token_alloc may be released once this returns.
// parse itself passes its one arena twice.
AST *parse_apart(Source *src, BPAlloc *token_alloc, BPAlloc *alloc, Error *error);
// True for the operator characters + - * / < > ! = and the comma.
bool isoper(int ch);

// The cursor steps below are defined here so that the parsers, which call
// them for nearly every token, get them inlined, and with internal linkage,
// so that their short names never meet another library's symbols.

// The current token, with its offset and length in the text.
static inline Token *current_token(ParseContext *ctx)
{
    VELK_ASSERT(ctx != NULL);
    VELK_ASSERT(ctx->token != NULL);
    return ctx->token;
}
// The current token's kind.
static inline int current(ParseContext *ctx)
{
    VELK_ASSERT(ctx != NULL);
    return current_token(ctx)->kind;
}
// Steps to the following token (never past TDONE) and returns its kind.
static inline int next(ParseContext *ctx)
{
    VELK_ASSERT(ctx != NULL);
    VELK_ASSERT(ctx->token != NULL);
    VELK_ASSERT(ctx->token->kind != TDONE);
    ctx->token = ctx->token->next;
    return ctx->token->kind;
}
// Steps back one token (never before the first) and returns its kind.
static inline int prev(ParseContext *ctx)
{
    VELK_ASSERT(ctx != NULL);
    VELK_ASSERT(ctx->token != NULL);
    VELK_ASSERT(ctx->token->prev != NULL);
    ctx->token = ctx->token->prev;
    return ctx->token->kind;
}
// True when the current token is TDONE.
static inline bool done(ParseContext *ctx)
{
    return current(ctx) == TDONE;
}

}  // namespace velk_internal
