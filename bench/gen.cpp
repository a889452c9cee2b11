/*
 * Turns a seed into random program text, writing each piece in Velk and in Lua at the same moment.
 * Gen_Program asks a Generator for top-level units until the Velk text is long enough; Gen_Snippet
 * asks for a few small ones and keeps the Velk text alone. Units lead to statements, statements to
 * expressions and expressions to leaves, with a depth number passed along to limit nesting. These
 * steps share one random stream, so adding, dropping or reordering a single draw changes what
 * later draws give for the same seed.
 */
#include "gen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "velk/common/float_text.h"

using namespace velk;

namespace {

// ---------------------------------------------------------------------------
// Random stream and vocabularies
// ---------------------------------------------------------------------------

// splitmix64: small, fast and the same on every platform, so a seed names one
// program everywhere.
struct Rng {
    uint64_t state;

    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A value from 0 to n - 1. n must be positive: 0 would divide by zero, and a negative n would
    // become a huge unsigned divisor.
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    template <typename T, size_t N>
    T pick(const T (&table)[N])
    {
        return table[below(static_cast<int>(N))];
    }
};

// Names that are keywords in neither language.
constexpr const char *VARIABLES[] = {
    "count", "total", "index", "value",  "result", "item",  "node",  "left",  "right", "key",
    "name",  "size",  "width", "height", "offset", "limit", "score", "delta", "acc",   "tmp",
    "x",     "y",     "z",     "i",      "j",      "k",     "n",     "m",     "a",     "b"};
constexpr const char *FUNCTIONS[] = {
    "compute", "update", "lookup",   "insert",   "remove",     "render",   "parse_line",
    "visit",   "merge",  "split",    "scale",    "clamp",      "advance",  "reset",
    "emit",    "check",  "find_max", "sum_list", "make_point", "swap_pair"};
constexpr const char *FIELDS[] = {"x",    "y",      "next",     "prev",  "data",   "len",   "head",
                                  "tail", "parent", "children", "label", "weight", "color", "id"};
// Written only inside strings and comments, so a keyword such as "not" does no harm here.
constexpr const char *WORDS[] = {"the",  "value",  "is",    "not",   "ready", "error", "loading",
                                 "item", "done",   "retry", "count", "user",  "file",  "line",
                                 "open", "closed", "fast",  "slow",  "left",  "right", "ok"};
// Escapes both languages read alike. A double quote is never written, not even
// escaped: the bytecode text has no way to hold one inside a string operand.
constexpr const char *ESCAPES[] = {"\\n", "\\t", "\\\\", "\\'", "\\r"};

// A binary operator in both spellings, with its precedence (the same relative
// order in both languages, from `or` up to `*`).
struct BinaryOp {
    const char *velk;
    const char *lua;
    int prec;
};
// Must equal the prec of the comparison rows below: condition() asks its operands for one more
// than this.
constexpr int COMPARISON_PREC = 3;
constexpr BinaryOp COMPARISONS[] = {{"==", "==", 3}, {"!=", "~=", 3}, {"<", "<", 3},
                                    {"<=", "<=", 3}, {">", ">", 3},   {">=", ">=", 3}};
// Arithmetic appears twice as often as in one row per operator: "+" and "*"
// have a second row each.
constexpr BinaryOp BINARY_OPS[] = {
    {"+", "+", 4}, {"-", "-", 4},   {"*", "*", 5},     {"/", "/", 5},  {"+", "+", 4},
    {"*", "*", 5}, {"==", "==", 3}, {"!=", "~=", 3},   {"<", "<", 3},  {"<=", "<=", 3},
    {">", ">", 3}, {">=", ">=", 3}, {"and", "and", 2}, {"or", "or", 1}};

// Float literals that both conversions read alike, made once per program.
std::vector<std::string> exact_floats()
{
    // The 29 whole parts (0, 7, up to 196) and 16 fractions give 464 candidates; those that the
    // two conversions read differently are dropped. The result must not be empty, since floating()
    // draws an index below its size.
    std::vector<std::string> out;
    char text[32];
    for (int whole = 0; whole < 200; whole += 7) {
        for (int frac : {5, 25, 75, 125, 375, 625, 875, 1, 2, 3, 4, 6, 8, 9, 45, 15}) {
            snprintf(text, sizeof text, "%d.%d", whole, frac);
            if (Gen_FloatReassembles(text)) out.emplace_back(text);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Twin writer
// ---------------------------------------------------------------------------

struct Twin {
    std::string velk;
    std::string lua;

    void both(std::string_view s)
    {
        velk += s;
        lua += s;
    }
    // For pieces spelled differently. A language that needs nothing at this point gets an empty
    // string, as in put("", " end"), so the texts stay in step.
    void put(std::string_view v, std::string_view l)
    {
        velk += v;
        lua += l;
    }
};

// Where a statement stands, which decides what may be written there.
struct Place {
    int depth;     // statement nesting below the unit
    bool in_loop;  // break is allowed
    bool in_func;  // return is allowed (as the last statement)
};

// Most choices compare one roll of 0 to 99 with rising bounds, so a branch's share is the gap to
// the bound before it: in unit(), roll < 16 after roll < 8 means 8 percent.
class Generator {
   public:
    // out is kept by reference and must outlive the generator. Building the float table takes
    // nothing from the random stream.
    Generator(uint64_t seed, int max_depth, Twin &out)
        : rng_{seed}, max_depth_(max_depth), out_(out), floats_(exact_floats())
    {
    }

    // One top-level unit, ending with a newline.
    void unit(bool big)
    {
        int roll = rng_.below(100);
        Place top{0, false, false};
        if (roll < 8) {
            comment_line();
        } else if (roll < 16) {
            small_function();
        } else if (big && roll < 42) {
            function_definition(top, 3 + rng_.below(7));
            out_.both("\n");
        } else {
            statement(top);
        }
    }

   private:
    // -- literals and names -------------------------------------------------

    void indent() { out_.both(std::string(4 * static_cast<size_t>(level_), ' ')); }

    void integer()
    {
        char text[24];
        int roll = rng_.below(100);
        // 70 percent are below 100, 20 percent below 100000, and the rest below ten billion. That
        // last range exceeds 32 bits, so it uses next() directly; below() works in int.
        uint64_t v = roll < 70   ? rng_.below(100)
                     : roll < 90 ? rng_.below(100000)
                                 : rng_.next() % 10000000000ull;
        snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v));
        out_.both(text);
    }

    void floating() { out_.both(floats_[rng_.below(static_cast<int>(floats_.size()))]); }

    void string_literal()
    {
        char quote = rng_.chance(60) ? '"' : '\'';
        // Built once and then given to both texts, so they agree. No word holds a quote and the
        // escaped apostrophe brings its backslash, so nothing ends the literal early.
        std::string text(1, quote);
        int words = 1 + rng_.below(5);
        for (int w = 0; w < words; w++) {
            if (w > 0) text += rng_.chance(15) ? ", " : " ";
            text += rng_.pick(WORDS);
            if (rng_.chance(12)) text += rng_.pick(ESCAPES);
        }
        text += quote;
        out_.both(text);
    }

    void words(int n)
    {
        for (int w = 0; w < n; w++) {
            out_.both(" ");
            out_.both(rng_.pick(WORDS));
        }
    }

    void comment_line()
    {
        indent();
        out_.put("#", "--");
        words(2 + rng_.below(8));
        out_.both("\n");
    }

    void trailing_comment()
    {
        // Must come last on a line, since a comment swallows what follows. simple() therefore
        // leaves it to simple_line(): the one-line if and while still write text after simple().
        if (!rng_.chance(10)) return;
        out_.put("  #", "  --");
        words(1 + rng_.below(4));
    }

    // -- expressions ----------------------------------------------------------

    // A name, a field or an element: what can be assigned to or selected from.
    void place_expr(int depth)
    {
        out_.both(rng_.pick(VARIABLES));
        int roll = rng_.below(100);
        if (roll < 12) {
            out_.both(".");
            out_.both(rng_.pick(FIELDS));
        } else if (roll < 20) {
            out_.both("[");
            if (depth > 0 && rng_.chance(40))
                expr(depth - 1, 0);
            else
                integer();
            out_.both("]");
        }
    }

    void call_expr(int depth)
    {
        if (rng_.chance(80)) {
            out_.both(rng_.pick(FUNCTIONS));
        } else {
            out_.both(rng_.pick(VARIABLES));
            out_.both(".");
            out_.both(rng_.pick(FIELDS));
        }
        out_.both("(");
        int args = rng_.below(4);
        for (int a = 0; a < args; a++) {
            if (a > 0) out_.both(", ");
            // Depth stays at 0 once it gets there, yet a leaf may again be a call. Such nesting
            // ends by chance, not by a limit: a call has 1.5 arguments on average and a leaf is a
            // call 9 times in 100, so a call at depth 0 brings about 0.135 further calls.
            expr(depth > 0 ? depth - 1 : 0, 0);
        }
        out_.both(")");
    }

    void list_literal(int depth)
    {
        out_.put("[", "{");
        int items = rng_.below(5);
        for (int i = 0; i < items; i++) {
            if (i > 0) out_.both(", ");
            expr(depth - 1, 0);
        }
        out_.put("]", "}");
    }

    void map_literal(int depth)
    {
        out_.both("{");
        int items = rng_.below(4);
        for (int i = 0; i < items; i++) {
            if (i > 0) out_.both(", ");
            // Three key forms: x: 1 becomes x = 1, "ok": 1 becomes ["ok"] = 1, and 7: 1 becomes
            // [7] = 1, as Lua takes only bare names without brackets. Keys may repeat within one
            // map.
            int roll = rng_.below(100);
            if (roll < 60) {
                out_.both(rng_.pick(FIELDS));
                out_.put(": ", " = ");
            } else if (roll < 85) {
                std::string key = std::string("\"") + rng_.pick(WORDS) + "\"";
                out_.put(key + ": ", "[" + key + "] = ");
            } else {
                std::string key = std::to_string(rng_.below(50));
                out_.put(key + ": ", "[" + key + "] = ");
            }
            expr(depth - 1, 0);
        }
        out_.both("}");
    }

    void leaf(int depth)
    {
        // The last branch passes 0 instead of its own depth, so the arguments of a call in leaf
        // position are leaves too.
        int roll = rng_.below(100);
        if (roll < 38)
            out_.both(rng_.pick(VARIABLES));
        else if (roll < 58)
            integer();
        else if (roll < 65)
            floating();
        else if (roll < 75)
            string_literal();
        else if (roll < 78)
            out_.both("true");
        else if (roll < 80)
            out_.both("false");
        else if (roll < 82)
            out_.put("none", "nil");
        else if (roll < 91)
            place_expr(depth);
        else
            call_expr(0);
    }

    // An expression whose operators all bind at least as tightly as min_prec;
    // a looser one is put in parentheses.
    void expr(int depth, int min_prec)
    {
        if (depth <= 0 || rng_.chance(35)) {
            leaf(depth);
            return;
        }
        int roll = rng_.below(100);
        if (roll < 62) {
            const BinaryOp &op = rng_.pick(BINARY_OPS);
            bool paren = op.prec < min_prec;
            if (paren) out_.both("(");
            // The left operand may have the same precedence, the right one must bind tighter, as
            // for left-associative operators. So a - b can stand bare on the left of "- c", but as
            // a right operand its 4 is below the 5 asked for, giving c - (a - b).
            expr(depth - 1, op.prec);
            out_.both(" ");
            out_.put(op.velk, op.lua);
            // This space keeps a minus that follows apart: a - -b, where a --b would begin a Lua
            // comment.
            out_.both(" ");
            expr(depth - 1, op.prec + 1);
            if (paren) out_.both(")");
        } else if (roll < 70) {
            // The operand is never itself a prefix expression: "-" twice
            // would begin a Lua comment.
            out_.both(rng_.chance(50) ? "-" : "not ");
            if (rng_.chance(60))
                out_.both(rng_.pick(VARIABLES));
            else {
                out_.both("(");
                expr(depth - 1, 0);
                out_.both(")");
            }
        } else if (roll < 85) {
            call_expr(depth);
        } else if (roll < 93) {
            list_literal(depth);
        } else {
            map_literal(depth);
        }
    }

    void condition(int depth)
    {
        if (rng_.chance(70)) {
            // The usual shape: a comparison, maybe joined with and / or.
            const BinaryOp &cmp = rng_.pick(COMPARISONS);
            // Asking for 4 puts parentheses around an operand that is itself a comparison or an
            // and / or, as in (a < b) == c.
            expr(depth, COMPARISON_PREC + 1);
            out_.both(" ");
            out_.put(cmp.velk, cmp.lua);
            out_.both(" ");
            expr(depth, COMPARISON_PREC + 1);
            if (rng_.chance(20)) {
                out_.both(rng_.chance(50) ? " and " : " or ");
                out_.both(rng_.pick(VARIABLES));
            }
        } else {
            expr(depth, 0);
        }
    }

    // -- statements -----------------------------------------------------------

    // A statement that fits on one line, without indent or newline: an
    // assignment, a multiple assignment from a call, a call, or a break.
    void simple(const Place &at)
    {
        // Outside a loop, rolls 0 to 7 fall through to the assignment, whose share grows from 50
        // to 58 percent. The Lua text can omit semicolons because no statement written here starts
        // with a parenthesis, which Lua could read as a call continuing the line before.
        int roll = rng_.below(100);
        if (at.in_loop && roll < 8) {
            out_.put("break;", "break");
        } else if (roll < 58) {
            place_expr(1);
            out_.both(" = ");
            expr(2, 0);
            out_.put(";", "");
        } else if (roll < 68) {
            int targets = 2 + rng_.below(2);
            for (int t = 0; t < targets; t++) {
                if (t > 0) out_.both(", ");
                place_expr(0);
            }
            out_.both(" = ");
            call_expr(1);
            out_.put(";", "");
        } else {
            call_expr(2);
            out_.put(";", "");
        }
    }

    void simple_line(const Place &at)
    {
        indent();
        simple(at);
        trailing_comment();
        out_.both("\n");
    }

    // Statements of a block body, at one more level of indentation.
    void body(const Place &at, int count)
    {
        // Only the indentation changes here; at must already carry the depth and loop state of the
        // block. Comment lines count as statements, so a body may consist of comments alone.
        level_++;
        for (int s = 0; s < count; s++) statement(at);
        level_--;
    }

    void statement(const Place &at)
    {
        int roll = rng_.below(100);
        // At max_depth_ every roll from 6 up gives a simple line, which ends the recursion. With a
        // limit of 3, statements at depths 0, 1 and 2 may open a block and those at depth 3 may
        // not.
        bool nest = at.depth < max_depth_;
        Place inner{at.depth + 1, at.in_loop, at.in_func};
        if (roll < 6) {
            comment_line();
        } else if (!nest || roll < 55) {
            simple_line(at);
        } else if (roll < 72) {
            if_statement(inner);
        } else if (roll < 84) {
            while_statement(inner);
        } else if (roll < 92) {
            dowhile_statement(inner);
        } else if (at.in_loop && roll < 96) {
            // The usual way out of a loop.
            indent();
            out_.both("if ");
            condition(1);
            out_.put(": break;", " then break end");
            out_.both("\n");
        } else {
            simple_line(at);
        }
    }

    void if_statement(const Place &at)
    {
        indent();
        out_.both("if ");
        condition(2);
        if (rng_.chance(35)) {
            // One line: if c: a; else b;
            out_.put(": ", " then ");
            simple(at);
            if (rng_.chance(40)) {
                out_.both(" else ");
                simple(at);
            }
            // The Velk line is complete with its last semicolon, while Lua needs a closing word:
            // if a: f(); else g(); against if a then f() else g() end.
            out_.put("", " end");
            out_.both("\n");
            return;
        }
        out_.put(": {\n", " then\n");
        body(at, 1 + rng_.below(3));
        if (rng_.chance(45)) {
            indent();
            out_.put("} else {\n", "else\n");
            body(at, 1 + rng_.below(3));
        }
        indent();
        out_.put("}\n", "end\n");
    }

    void while_statement(const Place &at)
    {
        // statement() has already raised the depth, so only in_loop changes; raising it again
        // would cost two levels per loop.
        Place inner{at.depth, true, at.in_func};
        indent();
        out_.both("while ");
        condition(2);
        if (rng_.chance(25)) {
            out_.put(": ", " do ");
            simple(inner);
            out_.put("", " end");
            out_.both("\n");
            return;
        }
        out_.put(": {\n", " do\n");
        body(inner, 2 + rng_.below(3));
        indent();
        out_.put("}\n", "end\n");
    }

    void dowhile_statement(const Place &at)
    {
        Place inner{at.depth, true, at.in_func};
        indent();
        out_.put("do {\n", "repeat\n");
        body(inner, 1 + rng_.below(3));
        indent();
        // Lua's until stops when its condition is true, so the condition is negated. The
        // parentheses make not cover all of it: without them, not a == b would mean (not a) == b.
        out_.put("} while ", "until not (");
        condition(2);
        out_.put(";\n", ")\n");
    }

    void parameters()
    {
        out_.both("(");
        int params = rng_.below(4);
        for (int p = 0; p < params; p++) {
            if (p > 0) out_.both(", ");
            // Each parameter draws from its own run of seven names (0 to 6, 7 to 13, 14 to 20), so
            // no function has the same parameter twice. More than three parameters would need a
            // look at the wrap at 30.
            out_.both(VARIABLES[(p * 7 + rng_.below(7)) % 30]);
        }
        out_.both(")");
    }

    void return_statement(int depth)
    {
        indent();
        out_.both("return ");
        if (rng_.chance(20)) {
            // Several values: leaves only, since a comma binds tighter than
            // any operator in Velk.
            out_.both(rng_.pick(VARIABLES));
            out_.both(", ");
            out_.both(rng_.pick(VARIABLES));
        } else {
            expr(depth, 0);
        }
        out_.put(";\n", "\n");
    }

    void function_definition(const Place &at, int statements)
    {
        Place inner{at.depth + 1, false, true};
        indent();
        out_.put("fun ", "function ");
        out_.both(rng_.pick(FUNCTIONS));
        parameters();
        out_.put(" {\n", "\n");
        body(inner, statements);
        // body() has put the level back, so it is raised again for the return line. The return
        // follows the body because Lua accepts it only at the end of a block.
        level_++;
        if (rng_.chance(75)) return_statement(2);
        level_--;
        indent();
        out_.put("}\n", "end\n");
    }

    // A one-line function: fun f(a) return a + 1;
    void small_function()
    {
        indent();
        out_.put("fun ", "function ");
        out_.both(rng_.pick(FUNCTIONS));
        parameters();
        out_.both(" return ");
        expr(2, 0);
        out_.put(";", " end");
        out_.both("\n");
    }

    Rng rng_;
    int max_depth_;
    Twin &out_;
    std::vector<std::string> floats_;
    // Indentation in steps of four spaces, back at 0 between units. It differs from Place::depth:
    // a one-line if or while raises the depth but not this.
    int level_ = 0;
};

}  // namespace

bool Gen_FloatReassembles(const char *text)
{
    // The comparison is exact on purpose: a difference in the last bit is enough to reject the
    // text. text must end with a zero byte.
    return Float_FromAssemblerText(text, strlen(text)) == strtod(text, nullptr);
}

GenProgram Gen_Program(size_t target_bytes, const GenOptions &options)
{
    Twin out;
    // Room for the unit that crosses the target, so the text seldom has to move while it grows.
    // The Lua text gets a quarter more for its longer keywords. A target of 0 gives two empty
    // texts.
    out.velk.reserve(target_bytes + 4096);
    out.lua.reserve(target_bytes + target_bytes / 4 + 4096);
    Generator gen(options.seed, options.max_depth, out);
    while (out.velk.size() < target_bytes) gen.unit(options.big_units);
    return GenProgram{std::move(out.velk), std::move(out.lua)};
}

std::string Gen_Snippet(uint64_t seed)
{
    Twin out;
    Generator gen(seed, 2, out);
    // A second stream picks the number of units, so that this draw does not shift the generator's
    // own stream.
    Rng rng{seed ^ 0x5EEDull};
    int units = 1 + rng.below(4);
    for (int u = 0; u < units; u++) gen.unit(false);
    // A member of a local is not moved implicitly on return; without std::move the text would be
    // copied.
    return std::move(out.velk);
}
