/*
 * Pairs up the brackets of a token list once, with a stack of open indices, so that the class's
 * other methods can look a partner up by index.
 */
#include "cli/reduce/syntax_tokens.h"

namespace velk::cli {

SyntaxTokens::SyntaxTokens(std::string_view text, const std::vector<SyntaxToken> &tokens)
    : text_(text), toks_(tokens)
{
    match_.assign(toks_.size(), -1);
    std::vector<int> open;
    for (size_t i = 0; i < toks_.size(); i++) {
        int k = toks_[i].kind;
        if (k == '(' || k == '[' || k == '{') open.push_back(static_cast<int>(i));
        // A closer takes the innermost open bracket whatever its kind; one with nothing open keeps
        // -1, as does an opener never closed.
        if ((k == ')' || k == ']' || k == '}') && !open.empty()) {
            match_[i] = open.back();
            match_[static_cast<size_t>(open.back())] = static_cast<int>(i);
            open.pop_back();
        }
    }
}

}  // namespace velk::cli
