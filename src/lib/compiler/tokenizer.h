#pragma once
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
    int depth;        // nesting of the construct being parsed (see MAX_TREE_DEPTH)
};

// The first token of src's text, or null after reporting into error.
Token *tokenize(Source *source, BPAlloc *alloc, Error *error);
// True for the operator characters + - * / < > ! = and the comma.
bool isoper(int ch);

Token *current_token(ParseContext *ctx);
int current(ParseContext *ctx);
// Steps to the following token (never past TDONE) and returns its kind.
int next(ParseContext *ctx);
// Steps back one token and returns its kind.
int prev(ParseContext *ctx);
bool done(ParseContext *ctx);
