#pragma once
#include <string_view>
#include <vector>

#include "cli/reduce/edit.h"
#include "cli/reduce/syntax.h"
#include "velk/compiler/ast.h"

// The tokens of a parsed text as the readers of its statements and of its
// expressions see them: each bracket's partner, the tokens of a node's
// span and the bytes of a run of tokens.

namespace velk::cli {

class SyntaxTokens {
   public:
    SyntaxTokens(std::string_view text, const std::vector<SyntaxToken> &tokens);

    int count() const { return static_cast<int>(toks_.size()); }
    bool is(int t, int kind) const { return t >= 0 && t < count() && toks_[t].kind == kind; }

    // The first token at or after offset, and the last one before end.
    int first_at(int offset) const
    {
        int lo = 0, hi = count();
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (toks_[mid].begin < offset)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    int last_before(int end) const { return first_at(end) - 1; }

    // Widens tokens [*a, *b] until every bracket in it has its partner in it.
    void close(int *a, int *b) const
    {
        for (bool changed = true; changed;) {
            changed = false;
            for (int i = *a; i <= *b; i++) {
                int m = match_[i];
                if (m < 0) continue;
                if (m > *b) *b = m, changed = true;
                if (m < *a) *a = m, changed = true;
            }
        }
    }

    // The tokens of a node's span, brackets closed; false when it has none.
    bool tokens_of(const Node *node, int *a, int *b) const
    {
        if (node == nullptr || node->length <= 0) return false;
        *a = first_at(node->offset);
        *b = last_before(node->offset + node->length);
        if (*a > *b) return false;
        close(a, b);
        return true;
    }

    // Bytes of tokens [a, b], and the same up to the next token.
    Span bytes(int a, int b) const { return {toks_[a].begin, toks_[b].end}; }
    Span bytes_to_next(int a, int b) const
    {
        return {toks_[a].begin,
                b + 1 < count() ? toks_[b + 1].begin : static_cast<int>(text_.size())};
    }
    // Tokens [*a, *b] widened over parentheses that wrap exactly them, but
    // never beyond [lo, hi].
    void unwrap_parens(int *a, int *b, int lo, int hi) const
    {
        while (*a - 1 >= lo && *b + 1 <= hi && is(*a - 1, '(') && match_[*a - 1] == *b + 1) {
            (*a)--;
            (*b)++;
        }
    }

    // The partner of the bracket at token t, or -1.
    int match(int t) const { return match_[t]; }
    const SyntaxToken &at(int t) const { return toks_[t]; }

   private:
    std::string_view text_;
    const std::vector<SyntaxToken> &toks_;
    std::vector<int> match_;
};

// The statements of every block of the tree under root (the program's
// block), and the candidates that unwrap statements and blocks.
void Syntax_ReadStatements(const SyntaxTokens &tokens, Node *root, Syntax *out);

// The candidates of every expression of the tree under root: operands,
// grouping parentheses, emptied lists and shortened literals.
void Syntax_ReadExpressions(const SyntaxTokens &tokens, Node *root, Syntax *out);

}  // namespace velk::cli
