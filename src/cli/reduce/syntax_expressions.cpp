#include <utility>
#include <vector>

#include "cli/reduce/syntax_tokens.h"

// The candidates of every expression: an expression by one of its operands
// or by a literal, grouping parentheses dropped, lists, maps and argument
// lists emptied or an item dropped, strings and numbers shortened.

namespace velk::cli {

namespace {

// The longest expression whose candidates are read.
constexpr int MAX_EXPRESSION_BYTES = 16384;

class ExpressionReader {
   public:
    ExpressionReader(const SyntaxTokens &tokens, Syntax *out) : tokens_(tokens), out_(out) {}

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
        int close_at = tokens_.match(open);
        if (close_at <= open + 1) return;
        out_->emptied.push_back({{tokens_.at(open + 1).begin, tokens_.at(close_at).begin, {}}});
        int depth = 0, item = open + 1;
        std::vector<std::pair<int, int>> items;
        for (int t = open + 1; t < close_at; t++) {
            if (tokens_.match(t) > t) depth++;
            if (tokens_.match(t) >= 0 && tokens_.match(t) < t) depth--;
            if (depth == 0 && tokens_.is(t, ',')) {
                items.push_back({item, t});
                item = t + 1;
            }
        }
        if (items.empty()) return;
        items.push_back({item, close_at});
        for (size_t i = 0; i + 1 < items.size(); i++)
            out_->emptied.push_back(
                {{tokens_.at(items[i].first).begin, tokens_.at(items[i + 1].first).begin, {}}});
        int last_comma = items.back().first - 1;
        out_->emptied.push_back({{tokens_.at(last_comma).begin, tokens_.at(close_at).begin, {}}});
    }

    void Expression(ExprNode *expr, const std::vector<Node *> &children)
    {
        // A long chain nests one record in the next, each spanning all the
        // links before it: only the short ones are read, so that the work
        // stays linear. Once the input is small, every one is.
        if (expr->base.length <= 0 || expr->base.length > MAX_EXPRESSION_BYTES) return;
        int a, b;
        if (!tokens_.tokens_of(&expr->base, &a, &b)) return;
        Span whole = tokens_.bytes(a, b);
        bool short_literal = b == a && tokens_.at(a).end - tokens_.at(a).begin <= 1;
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
                if (tokens_.is(a, '[') || tokens_.is(a, '{')) DropItems(a);
                break;
            case EXPR_CALL: {
                int fa, fb;
                Node *func = reinterpret_cast<CallExprNode *>(expr)->func;
                if (tokens_.tokens_of(func, &fa, &fb)) {
                    tokens_.unwrap_parens(&fa, &fb, a, b);
                    if (tokens_.is(fb + 1, '(')) DropItems(fb + 1);
                }
                break;
            }
            default:
                break;
        }
        for (Node *child : children) {
            int ca, cb;
            if (!tokens_.tokens_of(child, &ca, &cb) || ca < a || cb > b) continue;
            tokens_.unwrap_parens(&ca, &cb, a, b);
            if (ca == a && cb == b) continue;
            out_->operands.push_back(Edit_Keep(whole, tokens_.bytes(ca, cb)));
        }
    }

    // A literal token with half of its text between its quotes (quote 1)
    // or of its digits (0) cut off.
    void Shorten(int t, int quote)
    {
        int begin = tokens_.at(t).begin + quote, end = tokens_.at(t).end - quote;
        int inner = end - begin;
        if (inner <= 1) return;
        out_->literals.push_back({{begin + inner / 2, end, {}}});
        if (quote == 1 || inner <= 2) return;
        out_->literals.push_back({{begin + 1, end, {}}});
    }

   private:
    const SyntaxTokens &tokens_;
    Syntax *out_;
};

}  // namespace

void Syntax_ReadExpressions(const SyntaxTokens &tokens, Node *root, Syntax *out)
{
    // Parentheses that only group: both dropped at once.
    for (int t = 0; t < tokens.count(); t++)
        if (tokens.is(t, '(') && tokens.match(t) > t)
            out->operands.push_back(
                {{tokens.at(t).begin, tokens.at(t).end, {}},
                 {tokens.at(tokens.match(t)).begin, tokens.at(tokens.match(t)).end, {}}});
    if (root == nullptr || root->kind != NODE_COMP) return;
    ExpressionReader reader(tokens, out);
    reader.Expressions(root);
}

}  // namespace velk::cli
