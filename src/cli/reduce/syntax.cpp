#include "cli/reduce/syntax.h"

#include "cli/reduce/judge.h"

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

bool is_word_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.';
}

// The longest expression whose candidates are read.
constexpr int MAX_EXPRESSION_BYTES = 16384;

// Reads the structure of one parsed text into a Syntax.
class Reader {
   public:
    Reader(std::string_view text, Syntax *out) : text_(text), out_(out), toks_(out->tokens)
    {
        match_.assign(toks_.size(), -1);
        std::vector<int> open;
        for (size_t i = 0; i < toks_.size(); i++) {
            int k = toks_[i].kind;
            if (k == '(' || k == '[' || k == '{') open.push_back(static_cast<int>(i));
            if ((k == ')' || k == ']' || k == '}') && !open.empty()) {
                match_[i] = open.back();
                match_[static_cast<size_t>(open.back())] = static_cast<int>(i);
                open.pop_back();
            }
        }
    }

    void Program(Node *root)
    {
        // Parentheses that only group: both dropped at once.
        for (int t = 0; t < count(); t++)
            if (is(t, '(') && match_[t] > t)
                out_->operands.push_back({{toks_[t].begin, toks_[t].end, {}},
                                          {toks_[match_[t]].begin, toks_[match_[t]].end, {}}});
        if (root == nullptr || root->kind != NODE_COMP) return;
        if (List(reinterpret_cast<CompoundNode *>(root)->head, 0) < 0) out_->statements.clear();
        Expressions(root);
    }

   private:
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

    // The statements of a block from token start on; the index of the
    // token that ends the list, or -1 when the tokens do not fit the tree.
    int List(Node *head, int start)
    {
        std::vector<Span> list;
        int t = start;
        for (Node *stmt = head; stmt != nullptr; stmt = stmt->next) {
            int last = Statement(stmt, t);
            if (last < t) return -1;
            list.push_back(bytes_to_next(t, last));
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
        if (!tokens_of(expr, &a, &b)) return -1;
        if (a < start) return -1;
        // Parentheses around the whole expression that opened at start.
        while (b + 1 < count() && is(b + 1, ')') && match_[b + 1] >= start) b++;
        if (want_semicolon) {
            if (!is(b + 1, ';')) return -1;
            b++;
        }
        return b;
    }

    // The last token of stmt, whose first token is start; records the
    // statement's candidates on the way. -1 when the tokens do not fit.
    int Statement(Node *stmt, int start)
    {
        if (start >= count()) return -1;
        switch (stmt->kind) {
            case NODE_EXPR:
                return expression_end(stmt, start, true);
            case NODE_RETURN: {
                if (!is(start, velk_internal::TKWRETURN)) return -1;
                return expression_end(reinterpret_cast<ReturnNode *>(stmt)->val, start + 1, true);
            }
            case NODE_BREAK:
                return is(start + 1, ';') ? start + 1 : -1;
            case NODE_COMP: {
                if (!is(start, '{')) return -1;
                int end = List(reinterpret_cast<CompoundNode *>(stmt)->head, start + 1);
                if (end < 0 || !is(end, '}') || match_[end] != start) return -1;
                // The block by its statements.
                if (end > start + 1)
                    out_->unwraps.push_back(
                        Edit_Keep(bytes(start, end), bytes(start + 1, end - 1)));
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
                if (body_end < 0 || !is(body_end + 1, velk_internal::TKWWHILE)) return -1;
                int end = expression_end(loop->condition, body_end + 2, true);
                if (end < 0) return -1;
                out_->unwraps.push_back(Edit_Keep(bytes(start, end), bytes(start + 1, body_end)));
                return end;
            }
            case NODE_FUNC: {
                auto *fun = reinterpret_cast<FunctionNode *>(stmt);
                if (!is(start + 2, '(') || match_[start + 2] < 0) return -1;
                int body = match_[start + 2] + 1;
                int end = Statement(fun->body, body);
                if (end < 0) return -1;
                out_->unwraps.push_back(Edit_Keep(bytes(start, end), bytes(body, end)));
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
            if (cond_end < 0 || !is(cond_end + 1, ':')) return -1;
            if (t == start) first_condition = bytes(t + 1, cond_end);
            int body_end = Statement(body, cond_end + 2);
            if (body_end < 0) return -1;
            kept_bodies.push_back({t, bytes(cond_end + 2, body_end)});
            if (otherwise == nullptr) {
                t = body_end;
                break;
            }
            if (!is(body_end + 1, velk_internal::TKWELSE)) return -1;
            int else_start = body_end + 2;
            // Without its else branch.
            kept_bodies.push_back({-1, bytes(start, body_end)});
            if (otherwise->kind != NODE_IFELSE || !is(else_start, velk_internal::TKWIF)) {
                int end = Statement(otherwise, else_start);
                if (end < 0) return -1;
                kept_bodies.push_back({else_start, bytes(else_start, end)});
                t = end;
                break;
            }
            auto *next = reinterpret_cast<IfElseNode *>(otherwise);
            t = else_start;
            condition = next->condition;
            body = next->true_branch;
            otherwise = next->false_branch;
        }
        Span whole = bytes(start, t);
        for (const auto &kept : kept_bodies) out_->unwraps.push_back(Edit_Keep(whole, kept.second));
        out_->unwraps.push_back(Edit_Keep(whole, first_condition, ";"));
        return t;
    }

    // The expression candidates of every expression of the tree, walked
    // with a stack of its own (chains may be far deeper than any stack).
    void Expressions(Node *root)
    {
        std::vector<Node *> stack = {root};
        std::vector<Node *> children;
        while (!stack.empty()) {
            Node *node = stack.back();
            stack.pop_back();
            if (node == nullptr) continue;
            children.clear();
            Children(node, &children);
            if (node->kind == NODE_EXPR) Expression(reinterpret_cast<ExprNode *>(node), children);
            for (Node *child : children) stack.push_back(child);
        }
    }

    static void Chain(Node *head, std::vector<Node *> *out)
    {
        for (Node *n = head; n != nullptr; n = n->next) out->push_back(n);
    }

    static void Children(Node *node, std::vector<Node *> *out)
    {
        switch (node->kind) {
            case NODE_EXPR:
                break;
            case NODE_IFELSE: {
                auto *n = reinterpret_cast<IfElseNode *>(node);
                out->insert(out->end(), {n->condition, n->true_branch, n->false_branch});
                return;
            }
            case NODE_COMP:
                Chain(reinterpret_cast<CompoundNode *>(node)->head, out);
                return;
            case NODE_RETURN:
                out->push_back(reinterpret_cast<ReturnNode *>(node)->val);
                return;
            case NODE_FUNC:
                out->push_back(reinterpret_cast<FunctionNode *>(node)->body);
                return;
            case NODE_WHILE: {
                auto *n = reinterpret_cast<WhileNode *>(node);
                out->insert(out->end(), {n->condition, n->body});
                return;
            }
            case NODE_DOWHILE: {
                auto *n = reinterpret_cast<DoWhileNode *>(node);
                out->insert(out->end(), {n->body, n->condition});
                return;
            }
            default:
                return;
        }
        auto *expr = reinterpret_cast<ExprNode *>(node);
        switch (expr->kind) {
            case EXPR_MAP: {
                auto *map = reinterpret_cast<MapExprNode *>(node);
                Chain(map->keys, out);
                Chain(map->items, out);
                return;
            }
            case EXPR_CALL: {
                auto *call = reinterpret_cast<CallExprNode *>(node);
                out->push_back(call->func);
                Chain(call->argv, out);
                return;
            }
            case EXPR_LIST:
                Chain(reinterpret_cast<ListExprNode *>(node)->items, out);
                return;
            case EXPR_SELECT: {
                auto *sel = reinterpret_cast<IndexSelectionExprNode *>(node);
                out->insert(out->end(), {sel->container, sel->index});
                return;
            }
            case EXPR_INT:
            case EXPR_FLOAT:
            case EXPR_STRING:
            case EXPR_IDENT:
            case EXPR_NONE:
            case EXPR_TRUE:
            case EXPR_FALSE:
                return;
            default: {
                auto *oper = reinterpret_cast<OperExprNode *>(node);
                int n = 0;
                for (Node *c = oper->head; c != nullptr && n < oper->count; c = c->next, n++)
                    out->push_back(c);
                return;
            }
        }
    }

    // The items of a bracketed list from token open to its partner, each
    // with the comma after it (the last one with the comma before it).
    void DropItems(int open)
    {
        int close_at = match_[open];
        if (close_at <= open + 1) return;
        out_->emptied.push_back({{toks_[open + 1].begin, toks_[close_at].begin, {}}});
        int depth = 0, item = open + 1;
        std::vector<std::pair<int, int>> items;
        for (int t = open + 1; t < close_at; t++) {
            if (match_[t] > t) depth++;
            if (match_[t] >= 0 && match_[t] < t) depth--;
            if (depth == 0 && is(t, ',')) {
                items.push_back({item, t});
                item = t + 1;
            }
        }
        if (items.empty()) return;
        items.push_back({item, close_at});
        for (size_t i = 0; i + 1 < items.size(); i++)
            out_->emptied.push_back(
                {{toks_[items[i].first].begin, toks_[items[i + 1].first].begin, {}}});
        int last_comma = items.back().first - 1;
        out_->emptied.push_back({{toks_[last_comma].begin, toks_[close_at].begin, {}}});
    }

    void Expression(ExprNode *expr, const std::vector<Node *> &children)
    {
        // A long chain nests one record in the next, each spanning all the
        // links before it: only the short ones are read, so that the work
        // stays linear. Once the input is small, every one is.
        if (expr->base.length <= 0 || expr->base.length > MAX_EXPRESSION_BYTES) return;
        int a, b;
        if (!tokens_of(&expr->base, &a, &b)) return;
        Span whole = bytes(a, b);
        bool short_literal = b == a && toks_[a].end - toks_[a].begin <= 1;
        if (!short_literal) out_->literals.push_back({{whole.begin, whole.end, "0"}});
        switch (expr->kind) {
            case EXPR_STRING:
                Shorten(a, 1);
                return;
            case EXPR_INT:
            case EXPR_FLOAT:
                Shorten(a, 0);
                return;
            case EXPR_LIST:
            case EXPR_MAP:
                if (is(a, '[') || is(a, '{')) DropItems(a);
                break;
            case EXPR_CALL: {
                int fa, fb;
                Node *func = reinterpret_cast<CallExprNode *>(expr)->func;
                if (tokens_of(func, &fa, &fb)) {
                    unwrap_parens(&fa, &fb, a, b);
                    if (is(fb + 1, '(')) DropItems(fb + 1);
                }
                break;
            }
            default:
                break;
        }
        for (Node *child : children) {
            int ca, cb;
            if (!tokens_of(child, &ca, &cb) || ca < a || cb > b) continue;
            unwrap_parens(&ca, &cb, a, b);
            if (ca == a && cb == b) continue;
            out_->operands.push_back(Edit_Keep(whole, bytes(ca, cb)));
        }
    }

    // A literal token with half of its text between its quotes (quote 1)
    // or of its digits (0) cut off.
    void Shorten(int t, int quote)
    {
        int begin = toks_[t].begin + quote, end = toks_[t].end - quote;
        int inner = end - begin;
        if (inner <= 1) return;
        out_->literals.push_back({{begin + inner / 2, end, {}}});
        if (quote == 1 || inner <= 2) return;
        out_->literals.push_back({{begin + 1, end, {}}});
    }

    std::string_view text_;
    Syntax *out_;
    const std::vector<SyntaxToken> &toks_;
    std::vector<int> match_;
};

}  // namespace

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
    if (text.size() > static_cast<size_t>(INT32_MAX / 2)) return syntax;
    Error error;
    Error_Init(&error);
    Source *source = Reduce_Source(text);
    BPAlloc *alloc = source != nullptr ? BPAlloc_Init(BPALLOC_DEFAULT_CHUNK) : nullptr;
    velk_internal::Token *first =
        alloc != nullptr ? velk_internal::tokenize(source, alloc, &error) : nullptr;
    Error_Free(&error);
    if (first != nullptr) {
        syntax.tokenized = true;
        for (velk_internal::Token *t = first; t != nullptr && t->kind != TDONE; t = t->next)
            syntax.tokens.push_back({t->offset, t->offset + t->length, t->kind});
        AST *ast = parse(source, alloc, &error);
        Error_Free(&error);
        if (ast != nullptr) {
            syntax.parsed = true;
            Reader reader(text, &syntax);
            reader.Program(ast->root);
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
    if (alloc != nullptr) BPAlloc_Free(alloc);
    if (source != nullptr) Source_Free(source);
    return syntax;
}

}  // namespace velk::cli
