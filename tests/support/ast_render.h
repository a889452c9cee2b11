#pragma once
// Compact S-expression renderings of syntax trees, and a one-call parse of a
// text, so that a test states a source text and the whole tree it must give.
//
//   x = 1;      ->  (ass x 1)                      AstSpans::Hide
//               ->  (ass@0:5 x@0:1 1@4:1)          AstSpans::Show
//
// Leaves: identifiers bare (x), integers (1), floats always with a point or
// exponent (2.0, 1.5), strings in double quotes with C escapes ("a\n"),
// none / true / false. Records: (kind children...), where kind is the
// lower-case ExprKind or statement name:
//   (neg x) (add l r) (pair l r) (ass target value) (list items...)
//   (map [k v] [k v]) (call f args...) -- arguments as chained: LAST first
//   (select container index) (block stmts...) (if c t) (if c t f)
//   (while c body) (do body c) (return v) (break) (fun f (args b a) body)
// A broken invariant (a count that differs from its chain, an operand with a
// stray `next`, an unknown kind) renders as a "!..." marker inside the
// record, so that a fault shows in the text compared.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velk/compiler/ast.h"
#include "velk/compiler/parse.h"
#include "velk/utils/bpalloc.h"
#include "velk/utils/error.h"
#include "velk/utils/source.h"

using namespace velk;

enum class AstSpans { Hide, Show };

namespace ast_render_detail {

inline std::string Span(const Node *node, AstSpans spans)
{
    if (spans == AstSpans::Hide) return "";
    return "@" + std::to_string(node->offset) + ":" + std::to_string(node->length);
}

inline std::string Quoted(const char *bytes, int len)
{
    std::string out = "\"";
    for (int i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c >= 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02X", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    if (bytes != nullptr && bytes[len] != '\0') out += "!nul";
    return out + "\"";
}

// The shortest text that reads back as the same double, with a point or an
// exponent so that it never looks like an integer.
inline std::string Floating(double val)
{
    char buf[64];
    for (int prec = 1; prec <= 17; prec++) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, val);
        if (std::strtod(buf, nullptr) == val) break;
    }
    std::string out = buf;
    if (out.find_first_of(".einn") == std::string::npos) out += ".0";
    return out;
}

inline int ChainLength(const Node *head)
{
    int n = 0;
    for (; head != nullptr; head = head->next) n++;
    return n;
}

inline std::string Render(const Node *node, AstSpans spans);

// " child child ..." for a chain, with a marker when `count` disagrees.
inline std::string Chain(const Node *head, int count, AstSpans spans)
{
    std::string out;
    for (const Node *n = head; n != nullptr; n = n->next) out += " " + Render(n, spans);
    if (ChainLength(head) != count) out += " !count=" + std::to_string(count);
    return out;
}

// " child" for a single child, which must not continue into a chain.
inline std::string Child(const Node *child, AstSpans spans)
{
    if (child == nullptr) return " !null";
    std::string out = " " + Render(child, spans);
    if (child->next != nullptr) out += " !next";
    return out;
}

inline std::string RenderExpr(const ExprNode *expr, AstSpans spans)
{
    const Node *node = &expr->base;
    std::string at = Span(node, spans);
    const char *name = Expr_KindName(expr->kind);
    if (name == nullptr) return "(!expr-kind=" + std::to_string(expr->kind) + at + ")";
    switch (expr->kind) {
        case EXPR_INT: {
            auto *e = reinterpret_cast<const IntExprNode *>(expr);
            return std::to_string(static_cast<long long>(e->val)) + at;
        }
        case EXPR_FLOAT:
            return Floating(reinterpret_cast<const FloatExprNode *>(expr)->val) + at;
        case EXPR_STRING: {
            auto *e = reinterpret_cast<const StringExprNode *>(expr);
            return Quoted(e->val, e->len) + at;
        }
        case EXPR_IDENT: {
            auto *e = reinterpret_cast<const IdentExprNode *>(expr);
            std::string text(e->val, static_cast<size_t>(e->len));
            if (e->val[e->len] != '\0') text += "!nul";
            return text + at;
        }
        case EXPR_NONE:
        case EXPR_TRUE:
        case EXPR_FALSE:
            return name + at;
        case EXPR_LIST: {
            auto *e = reinterpret_cast<const ListExprNode *>(expr);
            return "(list" + at + Chain(e->items, e->itemc, spans) + ")";
        }
        case EXPR_MAP: {
            auto *e = reinterpret_cast<const MapExprNode *>(expr);
            std::string out = "(map" + at;
            const Node *k = e->keys;
            const Node *v = e->items;
            for (; k != nullptr && v != nullptr; k = k->next, v = v->next)
                out += " [" + Render(k, spans) + " " + Render(v, spans) + "]";
            if (k != nullptr || v != nullptr) out += " !unpaired";
            if (ChainLength(e->keys) != e->itemc) out += " !count=" + std::to_string(e->itemc);
            return out + ")";
        }
        case EXPR_CALL: {
            auto *e = reinterpret_cast<const CallExprNode *>(expr);
            return "(call" + at + Child(e->func, spans) + Chain(e->argv, e->argc, spans) + ")";
        }
        case EXPR_SELECT: {
            auto *e = reinterpret_cast<const IndexSelectionExprNode *>(expr);
            return "(select" + at + Child(e->container, spans) + Child(e->index, spans) + ")";
        }
        default: {
            // Every other kind is an operator record.
            auto *e = reinterpret_cast<const OperExprNode *>(expr);
            bool unary = expr->kind == EXPR_POS || expr->kind == EXPR_NEG || expr->kind == EXPR_NOT;
            std::string out = std::string("(") + name + at + Chain(e->head, e->count, spans);
            if (e->count != (unary ? 1 : 2)) out += " !arity";
            return out + ")";
        }
    }
}

inline std::string Render(const Node *node, AstSpans spans)
{
    if (node == nullptr) return "!null";
    std::string at = Span(node, spans);
    // "(" and the library's display name of the record kind.
    std::string open =
        "(" + std::string(Node_KindName(node->kind) ? Node_KindName(node->kind) : "");
    switch (node->kind) {
        case NODE_EXPR:
            return RenderExpr(reinterpret_cast<const ExprNode *>(node), spans);
        case NODE_COMP: {
            auto *s = reinterpret_cast<const CompoundNode *>(node);
            return open + at + Chain(s->head, ChainLength(s->head), spans) + ")";
        }
        case NODE_IFELSE: {
            auto *s = reinterpret_cast<const IfElseNode *>(node);
            std::string out = open + at + Child(s->condition, spans) + Child(s->true_branch, spans);
            if (s->false_branch != nullptr) out += Child(s->false_branch, spans);
            return out + ")";
        }
        case NODE_WHILE: {
            auto *s = reinterpret_cast<const WhileNode *>(node);
            return open + at + Child(s->condition, spans) + Child(s->body, spans) + ")";
        }
        case NODE_DOWHILE: {
            auto *s = reinterpret_cast<const DoWhileNode *>(node);
            return open + at + Child(s->body, spans) + Child(s->condition, spans) + ")";
        }
        case NODE_RETURN: {
            auto *s = reinterpret_cast<const ReturnNode *>(node);
            return open + at + Child(s->val, spans) + ")";
        }
        case NODE_BREAK:
            return open + at + ")";
        case NODE_FUNC: {
            auto *s = reinterpret_cast<const FunctionNode *>(node);
            return open + " " + s->name + at + " (args" + Chain(s->argv, s->argc, spans) + ")" +
                   Child(s->body, spans) + ")";
        }
        case NODE_ARG:
            return reinterpret_cast<const ArgumentNode *>(node)->name + at;
        default:
            return "(!node-kind=" + std::to_string(node->kind) + at + ")";
    }
}

}  // namespace ast_render_detail

// The whole tree under `node` in the notation above.
inline std::string AstRender(const Node *node, AstSpans spans = AstSpans::Hide)
{
    return ast_render_detail::Render(node, spans);
}

// Records on the longest path from `node` down to a leaf (0 for null).
inline int AstHeight(const Node *node);

namespace ast_render_detail {

inline int MaxChainHeight(const Node *head)
{
    int h = 0;
    for (; head != nullptr; head = head->next) h = std::max(h, AstHeight(head));
    return h;
}

}  // namespace ast_render_detail

inline int AstHeight(const Node *node)
{
    using ast_render_detail::MaxChainHeight;
    if (node == nullptr) return 0;
    int below = 0;
    switch (node->kind) {
        case NODE_EXPR: {
            auto *expr = reinterpret_cast<const ExprNode *>(node);
            switch (expr->kind) {
                case EXPR_LIST:
                    below = MaxChainHeight(reinterpret_cast<const ListExprNode *>(node)->items);
                    break;
                case EXPR_MAP: {
                    auto *e = reinterpret_cast<const MapExprNode *>(node);
                    below = std::max(MaxChainHeight(e->keys), MaxChainHeight(e->items));
                    break;
                }
                case EXPR_CALL: {
                    auto *e = reinterpret_cast<const CallExprNode *>(node);
                    below = std::max(AstHeight(e->func), MaxChainHeight(e->argv));
                    break;
                }
                case EXPR_SELECT: {
                    auto *e = reinterpret_cast<const IndexSelectionExprNode *>(node);
                    below = std::max(AstHeight(e->container), AstHeight(e->index));
                    break;
                }
                case EXPR_INT:
                case EXPR_FLOAT:
                case EXPR_STRING:
                case EXPR_IDENT:
                case EXPR_NONE:
                case EXPR_TRUE:
                case EXPR_FALSE:
                    break;
                default:
                    below = MaxChainHeight(reinterpret_cast<const OperExprNode *>(node)->head);
            }
            break;
        }
        case NODE_COMP:
            below = MaxChainHeight(reinterpret_cast<const CompoundNode *>(node)->head);
            break;
        case NODE_IFELSE: {
            auto *s = reinterpret_cast<const IfElseNode *>(node);
            below = std::max(
                {AstHeight(s->condition), AstHeight(s->true_branch), AstHeight(s->false_branch)});
            break;
        }
        case NODE_WHILE: {
            auto *s = reinterpret_cast<const WhileNode *>(node);
            below = std::max(AstHeight(s->condition), AstHeight(s->body));
            break;
        }
        case NODE_DOWHILE: {
            auto *s = reinterpret_cast<const DoWhileNode *>(node);
            below = std::max(AstHeight(s->condition), AstHeight(s->body));
            break;
        }
        case NODE_RETURN:
            below = AstHeight(reinterpret_cast<const ReturnNode *>(node)->val);
            break;
        case NODE_FUNC: {
            auto *s = reinterpret_cast<const FunctionNode *>(node);
            below = std::max(MaxChainHeight(s->argv), AstHeight(s->body));
            break;
        }
        default:
            break;
    }
    return below + 1;
}

// A text parsed in an arena of its own; everything is released at the end
// of the scope. `ast` is null when parsing failed, and `error` says why.
struct ParsedText {
    Source *source = nullptr;
    BPAlloc *alloc = nullptr;
    bool own_alloc = true;
    AST *ast = nullptr;
    Error error;

    // Parses `text` in a fresh BPAlloc_Init(-1) arena, or in `alloc` (which
    // the caller keeps owning) when one is given.
    explicit ParsedText(std::string_view text, BPAlloc *arena = nullptr)
    {
        Error_Init(&error);
        source = Source_FromString("<input>", text.data(), static_cast<int>(text.size()), &error);
        if (source == nullptr) return;
        own_alloc = arena == nullptr;
        alloc = own_alloc ? BPAlloc_Init(-1) : arena;
        if (alloc == nullptr) return;
        ast = parse(source, alloc, &error);
    }
    ~ParsedText()
    {
        if (alloc != nullptr && own_alloc) BPAlloc_Free(alloc);
        if (source != nullptr) Source_Free(source);
        Error_Free(&error);
    }
    ParsedText(const ParsedText &) = delete;
    ParsedText &operator=(const ParsedText &) = delete;

    std::string Message() const { return error.occurred ? std::string(error.message) : ""; }
    // The top-level statements, separated by spaces, or "error: <message>".
    std::string Statements(AstSpans spans = AstSpans::Hide) const
    {
        if (ast == nullptr) return "error: " + Message();
        std::string out;
        auto *root = reinterpret_cast<const CompoundNode *>(ast->root);
        for (const Node *n = root->head; n != nullptr; n = n->next) {
            if (!out.empty()) out += " ";
            out += AstRender(n, spans);
        }
        return out;
    }
    // The root block and everything under it, or "error: <message>".
    std::string Tree(AstSpans spans = AstSpans::Hide) const
    {
        return ast == nullptr ? "error: " + Message() : AstRender(ast->root, spans);
    }
};
