// Ported rule for rule from velk's own diagnostics, so that velk and an
// embedder give the same advice for the same failure.
#include "velk/compiler/diagnostic_hint.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "velk/common/instr.h"

namespace velk_internal {
using namespace velk;

namespace {

constexpr size_t NOWHERE = std::string_view::npos;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool is_name_char(char c)
{
    return isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// What a hint rule may look at: the text, the diagnostic and its place.
struct HintContext {
    std::string_view text;
    std::string_view heading;
    std::string_view message;
    size_t at;  // the place, or NOWHERE when the stage named none
};

// Appends the hint and returns true, or returns false when the pitfall is
// not the cause.
using HintRule = bool (*)(const HintContext &c, TextBuf *out);

// Characters that the tokenizer reads as one operator when written together.
bool is_operator_char(char c)
{
    return c != 0 && strchr("=!<>+-*/", c) != nullptr;
}

// `a==-1`: a comparison glued to a sign reads as one unknown operator.
bool glued_operators(const HintContext &c, TextBuf *out)
{
    if (c.at == NOWHERE || c.at >= c.text.size() || !is_operator_char(c.text[c.at])) return false;
    size_t start = c.at;
    while (start > 0 && is_operator_char(c.text[start - 1])) start--;
    size_t end = c.at;
    while (end < c.text.size() && is_operator_char(c.text[end])) end++;
    std::string_view run = c.text.substr(start, end - start);
    static constexpr std::string_view COMPARISONS[] = {"==", "!=", "<=", ">="};
    for (std::string_view op : COMPARISONS) {
        if (run.size() <= op.size() || !run.starts_with(op)) continue;
        TextBuf_Append(out, "operator characters written together form one operator: write `");
        TextBuf_Append(out, op);
        TextBuf_Append(out, " ");
        TextBuf_Append(out, run.substr(op.size()));
        TextBuf_Append(out, "` with a space");
        return true;
    }
    return false;
}

// `!x`: the only `!` is the one of `!=`.
bool bang(const HintContext &c, TextBuf *out)
{
    if (c.at != NOWHERE && c.at + 1 < c.text.size() && c.text[c.at + 1] == '=') return false;
    std::string_view operand = "x";
    if (c.at != NOWHERE) {
        size_t end = c.at + 1;
        while (end < c.text.size() && is_name_char(c.text[end])) end++;
        if (end > c.at + 1) operand = c.text.substr(c.at + 1, end - c.at - 1);
    }
    TextBuf_Append(out, "Velk has no `!` operator: write `not ");
    TextBuf_Append(out, operand);
    TextBuf_Append(out, "`");
    return true;
}

// The name that ends just before offset, blanks skipped.
std::string_view word_before(std::string_view text, size_t offset)
{
    size_t end = offset;
    while (end > 0 && is_blank(text[end - 1])) end--;
    size_t start = end;
    while (start > 0 && is_name_char(text[start - 1])) start--;
    return text.substr(start, end - start);
}

// `return;`: return always takes a value.
bool bare_return(const HintContext &c, TextBuf *out)
{
    if (c.at == NOWHERE || word_before(c.text, c.at) != "return") return false;
    TextBuf_Append(out, "`return` always needs a value: write `return none;`");
    return true;
}

// `{k: v};`: a statement that starts with `{` is a block.
bool map_statement(const HintContext &c, TextBuf *out)
{
    if (c.at == NOWHERE) return false;
    std::string_view text = c.text;
    size_t p = c.at;
    while (p > 0 && is_blank(text[p - 1])) p--;
    if (p > 0 && (text[p - 1] == '"' || text[p - 1] == '\'')) {
        char quote = text[--p];
        while (p > 0 && text[p - 1] != quote) p--;
        if (p == 0) return false;
        p--;
    } else {
        size_t end = p;
        while (p > 0 && is_name_char(text[p - 1])) p--;
        if (p == end) return false;
    }
    while (p > 0 && is_blank(text[p - 1])) p--;
    if (p == 0 || text[p - 1] != '{') return false;
    TextBuf_Append(out,
                   "a statement that starts with `{` is a block: put a map literal used as a "
                   "statement in parentheses, `({k: v});`");
    return true;
}

// `pushint 1`: opcodes are written in capitals.
bool lowercase_opcode(const HintContext &c, TextBuf *out)
{
    // "Opcode NAME doesn't exist."
    size_t start = c.message.find("Opcode ") + strlen("Opcode ");
    size_t end = c.message.find(' ', start);
    if (end == std::string_view::npos) return false;
    std::string_view written = c.message.substr(start, end - start);
    // An opcode name longer than any of the table's is no opcode.
    char name[32];
    if (written.size() >= sizeof name) return false;
    bool changed = false;
    for (size_t i = 0; i < written.size(); i++) {
        name[i] = static_cast<char>(toupper(static_cast<unsigned char>(written[i])));
        changed = changed || name[i] != written[i];
    }
    int opcode;
    if (!changed || !Executable_GetOpcodeBinaryFromName(name, written.size(), &opcode))
        return false;
    TextBuf_Append(out, "opcodes are written in capitals: `");
    TextBuf_Append(out, std::string_view(name, written.size()));
    TextBuf_Append(out, "`");
    return true;
}

bool negative_number(const HintContext &, TextBuf *out)
{
    TextBuf_Append(out,
                   "the bytecode has no negative numbers: the compiler emits `-1` as `PUSHINT 1; "
                   "NEG`");
    return true;
}

// Whether a section directive of a test case, `#source` or `#bytecode` not
// followed by a letter, begins at offset at.
bool directive_at(std::string_view text, size_t at)
{
    for (std::string_view directive :
         {std::string_view("#source"), std::string_view("#bytecode")}) {
        if (text.substr(at, directive.size()) != directive) continue;
        size_t after = at + directive.size();
        return after == text.size() || isalpha(static_cast<unsigned char>(text[after])) == 0;
    }
    return false;
}

// A `#bytecode` line in a plain bytecode file: no comment, a test case's.
bool section_directive(const HintContext &c, TextBuf *out)
{
    if (c.at == NOWHERE || c.at >= c.text.size() || !directive_at(c.text, c.at)) return false;
    TextBuf_Append(out,
                   "`#bytecode` and `#source` lines start the sections of a test case, which "
                   "`velk check` runs: a plain bytecode file has no directives");
    return true;
}

bool bytecode_comment(const HintContext &c, TextBuf *out)
{
    bool at_hash = c.at != NOWHERE && c.at < c.text.size() && c.text[c.at] == '#';
    if (!at_hash && c.message.find("'#'") == std::string_view::npos) return false;
    TextBuf_Append(out,
                   "the bytecode has no comments: keep notes in the #source section, where `#` "
                   "starts a comment");
    return true;
}

// Where the splitter stopped: its place, or the offset its message names.
size_t splitter_place(const HintContext &c)
{
    if (c.at != NOWHERE) return c.at;
    size_t digits = c.message.find("offset ");
    if (digits == std::string_view::npos) return NOWHERE;
    // The message is a view into a zero-terminated copy: strtoul stops there.
    return strtoul(c.message.data() + digits + strlen("offset "), nullptr, 10);
}

bool byte_order_mark(const HintContext &c, TextBuf *out)
{
    size_t at = splitter_place(c);
    if (at == NOWHERE || at + 3 > c.text.size() || c.text.substr(at, 3) != "\xEF\xBB\xBF")
        return false;
    TextBuf_Append(out,
                   "the file starts with a UTF-8 byte-order mark, and only white space may come "
                   "before the first directive: save the file without it");
    return true;
}

bool line_before_directive(const HintContext &c, TextBuf *out)
{
    size_t at = splitter_place(c);
    if (at == NOWHERE || at >= c.text.size() || c.text[at] != '#') return false;
    TextBuf_Append(out,
                   "only white space may come before the first directive: move this `#` line into "
                   "the #source section, where it is a comment");
    return true;
}

// One row per pitfall: the rule runs when the heading (null: any) is the
// diagnostic's and its message contains the text; the first hint wins.
struct HintRow {
    const char *heading;
    const char *message_part;
    HintRule rule;
};

constexpr HintRow HINT_TABLE[] = {
    {nullptr, "token \"", glued_operators},
    {"Internal Error", "Unexpected token \"!\" where a primary expression", bang},
    {"Internal Error", "Unexpected token \";\" where a primary expression", bare_return},
    {"Parsing Error", "Got token \":\" where \";\" was expected", map_statement},
    {"Assemblation Error", "Opcode ", lowercase_opcode},
    {"Assemblation Error", "Unexpected character '-'", negative_number},
    {"Assemblation Error", "", section_directive},
    {"Assemblation Error", "", bytecode_comment},
    {"Error", "Expected a directive at offset", byte_order_mark},
    {"Error", "Expected a directive at offset", line_before_directive},
};

}  // namespace

void Diagnostic_AppendHint(std::string_view text, std::string_view heading,
                           std::string_view message, size_t at, TextBuf *out)
{
    HintContext context = {text, heading, message, at};
    for (const HintRow &row : HINT_TABLE) {
        if (row.heading != nullptr && heading != row.heading) continue;
        if (message.find(row.message_part) == std::string_view::npos) continue;
        if (row.rule(context, out)) return;
    }
}

void Diagnostic_AppendHiddenLinesHint(long comment_line, long first, long last, TextBuf *out)
{
    TextBuf_Append(out,
                   "a carriage return alone ends a line here, but a `#` comment runs to the next "
                   "line feed: the comment on line ");
    TextBuf_Number(out, comment_line);
    TextBuf_Append(out, first == last ? " hides line " : " hides lines ");
    TextBuf_Number(out, first);
    if (first != last) {
        TextBuf_Append(out, " to ");
        TextBuf_Number(out, last);
    }
    TextBuf_Append(out, " from the compiler (end the lines with line feeds)");
}

}  // namespace velk_internal
