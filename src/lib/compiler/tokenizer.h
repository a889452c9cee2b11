#pragma once
#include <cstddef>

#include "compiler/stack_budget.h"
#include "utils/assert.h"
#include "utils/bpalloc.h"
#include "utils/error.h"
#include "utils/source.h"

// Velk tokens: a doubly linked list in an arena, ended by one TDONE token.
// Kinds below 256 are character codes; named kinds start at 256.
enum TokenKind {
    TDONE = 256,
    TINT,
    TFLOAT,
    TSTRING,
    TIDENT,
    TKWIF,
    TKWFUN,
    TKWNOT,
    TKWAND,
    TKWOR,
    TKWELSE,
    TKWNONE,
    TKWTRUE,
    TKWFALSE,
    TKWRETURN,
    TKWWHILE,
    TKWBREAK,
    TKWDO,
    TEQL,
    TNQL,
    TLEQ,
    TGEQ,
};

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
    StackBudget stack;  // how deep the parse functions may recurse, taken when the parse starts
};

// The first token of src's text, or null after reporting into error.
Token *tokenize(Source *source, BPAlloc *alloc, Error *error);
// True for the operator characters + - * / < > ! = and the comma.
bool isoper(int ch);

// The cursor steps below are defined here so that the parsers, which call
// them for nearly every token, get them inlined.

// The current token, with its offset and length in the text.
inline Token *current_token(ParseContext *ctx)
{
    VELK_ASSERT(ctx != NULL);
    VELK_ASSERT(ctx->token != NULL);
    return ctx->token;
}
// The current token's kind.
inline int current(ParseContext *ctx)
{
    VELK_ASSERT(ctx != NULL);
    return current_token(ctx)->kind;
}
// Steps to the following token (never past TDONE) and returns its kind.
inline int next(ParseContext *ctx)
{
    VELK_ASSERT(ctx != NULL);
    VELK_ASSERT(ctx->token != NULL);
    VELK_ASSERT(ctx->token->kind != TDONE);
    ctx->token = ctx->token->next;
    return ctx->token->kind;
}
// Steps back one token (never before the first) and returns its kind.
int prev(ParseContext *ctx);
// True when the current token is TDONE.
inline bool done(ParseContext *ctx)
{
    return current(ctx) == TDONE;
}
