#include <utility>
#include <vector>

#include "cli/reduce/syntax_tokens.h"
#include "velk/compiler/tokenizer.h"

// The statements of every block, and the candidates that unwrap a
// statement (by its body, an if without its else) or a block.

namespace velk::cli {

namespace {

class StatementReader {
   public:
    StatementReader(const SyntaxTokens &tokens, Syntax *out) : tokens_(tokens), out_(out) {}

    // The statements of a block from token start on; the index of the
    // token that ends the list, or -1 when the tokens do not fit the tree.
    int List(Node *head, int start)
    {
        std::vector<Span> list;
        int t = start;
        for (Node *stmt = head; stmt != nullptr; stmt = stmt->next) {
            int last = Statement(stmt, t);
            if (last < t) return -1;
            list.push_back(tokens_.bytes_to_next(t, last));
            t = last + 1;
        }
        if (!list.empty()) out_->statements.push_back(std::move(list));
        return t;
    }

    // The last token of an expression whose first token is at or after
    // start, with the ";" after it when want_semicolon.
    int expression_end(Node *expr, int start, bool want_semicolon)
    {
        int a, b;
        if (!tokens_.tokens_of(expr, &a, &b)) return -1;
        if (a < start) return -1;
        // Parentheses around the whole expression that opened at start.
        while (b + 1 < tokens_.count() && tokens_.is(b + 1, ')') && tokens_.match(b + 1) >= start)
            b++;
        if (want_semicolon) {
            if (!tokens_.is(b + 1, ';')) return -1;
            b++;
        }
        return b;
    }

    // The last token of stmt, whose first token is start; records the
    // statement's candidates on the way. -1 when the tokens do not fit.
    int Statement(Node *stmt, int start)
    {
        if (start >= tokens_.count()) return -1;
        switch (stmt->kind) {
            case NODE_EXPR:
                return expression_end(stmt, start, true);
            case NODE_RETURN: {
                if (!tokens_.is(start, velk_internal::TKWRETURN)) return -1;
                return expression_end(reinterpret_cast<ReturnNode *>(stmt)->val, start + 1, true);
            }
            case NODE_BREAK:
                return tokens_.is(start + 1, ';') ? start + 1 : -1;
            case NODE_COMP: {
                if (!tokens_.is(start, '{')) return -1;
                int end = List(reinterpret_cast<CompoundNode *>(stmt)->head, start + 1);
                if (end < 0 || !tokens_.is(end, '}') || tokens_.match(end) != start) return -1;
                // The block by its statements.
                if (end > start + 1)
                    out_->unwraps.push_back(
                        Edit_Keep(tokens_.bytes(start, end), tokens_.bytes(start + 1, end - 1)));
                return end;
            }
            case NODE_WHILE: {
                auto *loop = reinterpret_cast<WhileNode *>(stmt);
                return Conditional(start, loop->condition, loop->body, nullptr);
            }
            case NODE_IFELSE: {
                auto *branch = reinterpret_cast<IfElseNode *>(stmt);
                return Conditional(start, branch->condition, branch->true_branch,
                                   branch->false_branch);
            }
            case NODE_DOWHILE: {
                auto *loop = reinterpret_cast<DoWhileNode *>(stmt);
                int body_end = Statement(loop->body, start + 1);
                if (body_end < 0 || !tokens_.is(body_end + 1, velk_internal::TKWWHILE)) return -1;
                int end = expression_end(loop->condition, body_end + 2, true);
                if (end < 0) return -1;
                out_->unwraps.push_back(
                    Edit_Keep(tokens_.bytes(start, end), tokens_.bytes(start + 1, body_end)));
                return end;
            }
            case NODE_FUNC: {
                auto *fun = reinterpret_cast<FunctionNode *>(stmt);
                if (!tokens_.is(start + 2, '(') || tokens_.match(start + 2) < 0) return -1;
                int body = tokens_.match(start + 2) + 1;
                int end = Statement(fun->body, body);
                if (end < 0) return -1;
                out_->unwraps.push_back(
                    Edit_Keep(tokens_.bytes(start, end), tokens_.bytes(body, end)));
                return end;
            }
            default:
                return -1;
        }
    }

    // An if (with its else-if chain, walked in a loop) or a while from
    // token start: the keyword, the condition, ":", the body.
    int Conditional(int start, Node *condition, Node *body, Node *otherwise)
    {
        std::vector<std::pair<int, Span>> kept_bodies;  // for the whole statement
        int t = start;
        int cond_end = -1;
        Span first_condition;
        for (;;) {
            cond_end = expression_end(condition, t + 1, false);
            if (cond_end < 0 || !tokens_.is(cond_end + 1, ':')) return -1;
            if (t == start) first_condition = tokens_.bytes(t + 1, cond_end);
            int body_end = Statement(body, cond_end + 2);
            if (body_end < 0) return -1;
            kept_bodies.push_back({t, tokens_.bytes(cond_end + 2, body_end)});
            if (otherwise == nullptr) {
                t = body_end;
                break;
            }
            if (!tokens_.is(body_end + 1, velk_internal::TKWELSE)) return -1;
            int else_start = body_end + 2;
            // Without its else branch.
            kept_bodies.push_back({-1, tokens_.bytes(start, body_end)});
            if (otherwise->kind != NODE_IFELSE || !tokens_.is(else_start, velk_internal::TKWIF)) {
                int end = Statement(otherwise, else_start);
                if (end < 0) return -1;
                kept_bodies.push_back({else_start, tokens_.bytes(else_start, end)});
                t = end;
                break;
            }
            auto *next = reinterpret_cast<IfElseNode *>(otherwise);
            t = else_start;
            condition = next->condition;
            body = next->true_branch;
            otherwise = next->false_branch;
        }
        Span whole = tokens_.bytes(start, t);
        for (const auto &kept : kept_bodies) out_->unwraps.push_back(Edit_Keep(whole, kept.second));
        out_->unwraps.push_back(Edit_Keep(whole, first_condition, ";"));
        return t;
    }

   private:
    const SyntaxTokens &tokens_;
    Syntax *out_;
};

}  // namespace

void Syntax_ReadStatements(const SyntaxTokens &tokens, Node *root, Syntax *out)
{
    if (root == nullptr || root->kind != NODE_COMP) return;
    StatementReader reader(tokens, out);
    if (reader.List(reinterpret_cast<CompoundNode *>(root)->head, 0) < 0) out->statements.clear();
}

}  // namespace velk::cli
