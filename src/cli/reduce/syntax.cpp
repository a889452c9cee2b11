/*
 * Reads a text into a Syntax, falling back by stages. When the library tokenizes it, its tokens
 * are kept; when it also parses, the statement and expression readers add their candidates and the
 * names are indexed. When tokenizing fails, a plain split supplies the tokens instead. The
 * library's tokens and tree are only needed during the call, since the result records offsets into
 * the text.
 */
#include "cli/reduce/syntax.h"

#include "cli/model/chars.h"
#include "cli/reduce/judge.h"
#include "cli/reduce/syntax_tokens.h"

#include <cstdint>
#include <utility>

#include "velk/compiler/ast.h"
#include "velk/compiler/parse.h"
#include "velk/compiler/tokenizer.h"
#include "test/case.h"
#include "velk/utils/bpalloc.h"
#include "velk/utils/source.h"

namespace velk::cli {

namespace {

using velk_internal::TDONE;

// A byte of a name or of a number's text (its decimal point).
bool is_word_byte(char c)
{
    // The point keeps "1.5" one token, and "a.b" as well.
    return Char_IsName(c) || c == '.';
}

}  // namespace

// Every branch consumes at least one byte, so the loop ends and no token is empty. For x = "ab the
// spans are [0,1), [2,3) and the unclosed string [4,7).
std::vector<SyntaxToken> Syntax_PlainTokens(std::string_view text, bool comments)
{
    std::vector<SyntaxToken> tokens;
    size_t p = 0, n = text.size();
    while (p < n) {
        if (isTestCaseSpace(text[p])) {
            p++;
            continue;
        }
        size_t start = p;
        if (is_word_byte(text[p])) {
            while (p < n && is_word_byte(text[p])) p++;
        } else if (text[p] == '"') {
            p++;
            while (p < n && text[p] != '"' && text[p] != '\n') p++;
            // The closing quote belongs to the token; a newline that ends an unclosed string does
            // not.
            if (p < n && text[p] == '"') p++;
        } else if (comments && text[p] == '#') {
            while (p < n && text[p] != '\n') p++;
        } else {
            p++;
        }
        tokens.push_back({static_cast<int>(start), static_cast<int>(p), 0});
    }
    return tokens;
}

Syntax Syntax_Read(std::string_view text)
{
    Syntax syntax;
    // Offsets are ints, so a larger text yields an empty Syntax, with no tokens and both flags
    // false.
    if (text.size() > static_cast<size_t>(INT32_MAX / 2)) return syntax;
    Error error;
    Error_Init(&error);
    Source *source = Reduce_Source(text);
    // Each step runs only if the one before succeeded, so any failure leaves first null and leads
    // to the plain split.
    BPAlloc *alloc = source != nullptr ? BPAlloc_Init(BPALLOC_DEFAULT_CHUNK) : nullptr;
    velk_internal::Token *first =
        alloc != nullptr ? velk_internal::tokenize(source, alloc, &error) : nullptr;
    // The message is dropped: a failure counts only as a null result.
    Error_Free(&error);
    if (first != nullptr) {
        syntax.tokenized = true;
        for (velk_internal::Token *t = first; t != nullptr && t->kind != TDONE; t = t->next)
            syntax.tokens.push_back({t->offset, t->offset + t->length, t->kind});
        AST *ast = parse(source, alloc, &error);
        Error_Free(&error);
        if (ast != nullptr) {
            syntax.parsed = true;
            // Built over syntax.tokens, which must be complete by now; the readers add to the
            // other lists.
            SyntaxTokens tokens(text, syntax.tokens);
            Syntax_ReadStatements(tokens, ast->root, &syntax);
            Syntax_ReadExpressions(tokens, ast->root, &syntax);
            // In "x = x + 1" the name x gets the offsets 0 and 4.
            for (const SyntaxToken &t : syntax.tokens)
                if (t.kind == velk_internal::TIDENT)
                    syntax
                        .names[std::string(text.substr(static_cast<size_t>(t.begin),
                                                       static_cast<size_t>(t.end - t.begin)))]
                        .push_back(t.begin);
        }
    } else {
        syntax.tokens = Syntax_PlainTokens(text, true);
    }
    // Freed only here, after the last use of the tokens and the tree.
    if (alloc != nullptr) BPAlloc_Free(alloc);
    if (source != nullptr) Source_Free(source);
    return syntax;
}

}  // namespace velk::cli
