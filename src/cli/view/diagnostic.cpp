#include "cli/view/diagnostic.h"

#include <cctype>
#include <cstring>

#include "cli/command/style.h"
#include "cli/model/chars.h"
#include "cli/model/textpos.h"
#include "velk/common/instr.h"

namespace velk::cli {

namespace {

// ---------------------------------------------------------------------------
// The hints
// ---------------------------------------------------------------------------

// What a hint rule may look at: the file's text and the place in it.
struct HintContext {
    const char *text;
    size_t len;
    const Diagnostic &diagnostic;
    size_t at;  // the place, or std::string::npos when the stage named none
};

constexpr size_t NOWHERE = std::string::npos;

// Returns the hint, or empty when the pitfall is not the cause.
using HintRule = std::string (*)(const HintContext &context);

// Characters that the tokenizer reads as one operator when written together.
bool is_operator_char(char c)
{
    return c != 0 && strchr("=!<>+-*/", c) != nullptr;
}

// `a==-1`: a comparison glued to a sign reads as one unknown operator.
std::string glued_operators(const HintContext &c)
{
    if (c.at == NOWHERE || c.at >= c.len || !is_operator_char(c.text[c.at])) return "";
    size_t start = c.at;
    while (start > 0 && is_operator_char(c.text[start - 1])) start--;
    size_t end = c.at;
    while (end < c.len && is_operator_char(c.text[end])) end++;
    std::string_view run(c.text + start, end - start);
    static constexpr std::string_view COMPARISONS[] = {"==", "!=", "<=", ">="};
    for (std::string_view op : COMPARISONS)
        if (run.size() > op.size() && run.starts_with(op))
            return "operator characters written together form one operator: write `" +
                   std::string(op) + " " + std::string(run.substr(op.size())) + "` with a space";
    return "";
}

// `!x`: the only `!` is the one of `!=`.
std::string bang(const HintContext &c)
{
    if (c.at != NOWHERE && c.at + 1 < c.len && c.text[c.at + 1] == '=') return "";
    std::string operand = "x";
    if (c.at != NOWHERE) {
        size_t end = c.at + 1;
        while (end < c.len && Char_IsName(c.text[end])) end++;
        if (end > c.at + 1) operand.assign(c.text + c.at + 1, end - c.at - 1);
    }
    return "Velk has no `!` operator: write `not " + operand + "`";
}

// The name that ends just before offset, blanks skipped.
std::string_view word_before(const char *text, size_t offset)
{
    size_t end = offset;
    while (end > 0 && Char_IsSpace(text[end - 1])) end--;
    size_t start = end;
    while (start > 0 && Char_IsName(text[start - 1])) start--;
    return std::string_view(text + start, end - start);
}

// `return;`: return always takes a value.
std::string bare_return(const HintContext &c)
{
    if (c.at == NOWHERE || word_before(c.text, c.at) != "return") return "";
    return "`return` always needs a value: write `return none;`";
}

// `{k: v};`: a statement that starts with `{` is a block.
std::string map_statement(const HintContext &c)
{
    if (c.at == NOWHERE) return "";
    size_t p = c.at;
    while (p > 0 && Char_IsSpace(c.text[p - 1])) p--;
    if (p > 0 && (c.text[p - 1] == '"' || c.text[p - 1] == '\'')) {
        char quote = c.text[--p];
        while (p > 0 && c.text[p - 1] != quote) p--;
        if (p == 0) return "";
        p--;
    } else {
        size_t end = p;
        while (p > 0 && Char_IsName(c.text[p - 1])) p--;
        if (p == end) return "";
    }
    while (p > 0 && Char_IsSpace(c.text[p - 1])) p--;
    if (p == 0 || c.text[p - 1] != '{') return "";
    return "a statement that starts with `{` is a block: put a map literal used as a statement "
           "in parentheses, `({k: v});`";
}

// `pushint 1`: opcodes are written in capitals.
std::string lowercase_opcode(const HintContext &c)
{
    // "Opcode NAME doesn't exist."
    const std::string &message = c.diagnostic.message;
    size_t start = message.find("Opcode ") + strlen("Opcode ");
    size_t end = message.find(' ', start);
    if (end == std::string::npos) return "";
    std::string name = message.substr(start, end - start);
    for (char &ch : name) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    int opcode;
    if (name == message.substr(start, end - start) ||
        !Executable_GetOpcodeBinaryFromName(name.data(), name.size(), &opcode))
        return "";
    return "opcodes are written in capitals: `" + name + "`";
}

std::string negative_number(const HintContext &)
{
    return "the bytecode has no negative numbers: the compiler emits `-1` as `PUSHINT 1; NEG`";
}

std::string bytecode_comment(const HintContext &c)
{
    bool at_hash = c.at != NOWHERE && c.at < c.len && c.text[c.at] == '#';
    if (!at_hash && c.diagnostic.message.find("'#'") == std::string::npos) return "";
    return "the bytecode has no comments: keep notes in the #source section, where `#` starts "
           "a comment";
}

// Where the splitter stopped: its place, or the offset its message names.
size_t splitter_place(const HintContext &c)
{
    if (c.at != NOWHERE) return c.at;
    size_t digits = c.diagnostic.message.find("offset ");
    if (digits == std::string::npos) return NOWHERE;
    return strtoul(c.diagnostic.message.c_str() + digits + strlen("offset "), nullptr, 10);
}

std::string byte_order_mark(const HintContext &c)
{
    size_t at = splitter_place(c);
    if (at == NOWHERE || at + 3 > c.len || memcmp(c.text + at, "\xEF\xBB\xBF", 3) != 0) return "";
    return "the file starts with a UTF-8 byte-order mark, and only white space may come before "
           "the first directive: save the file without it";
}

std::string line_before_directive(const HintContext &c)
{
    size_t at = splitter_place(c);
    if (at == NOWHERE || at >= c.len || c.text[at] != '#') return "";
    return "only white space may come before the first directive: move this `#` line into the "
           "#source section, where it is a comment";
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
    {"Assemblation Error", "", bytecode_comment},
    {"Error", "Expected a directive at offset", byte_order_mark},
    {"Error", "Expected a directive at offset", line_before_directive},
};

// ---------------------------------------------------------------------------
// The snippet
// ---------------------------------------------------------------------------

// The line and caret lines of the span (column, length) of line.
std::string snippet(std::string_view line, size_t line_number, size_t column, size_t length,
                    std::string_view indent, bool colour)
{
    if (column > line.size()) column = line.size();
    size_t start = 0;
    size_t end = line.size();
    if (line.size() > DIAGNOSTIC_LINE_MAX) {
        start = column > DIAGNOSTIC_LINE_MAX / 2 ? column - DIAGNOSTIC_LINE_MAX / 2 : 0;
        if (start + DIAGNOSTIC_LINE_MAX > line.size()) start = line.size() - DIAGNOSTIC_LINE_MAX;
        end = start + DIAGNOSTIC_LINE_MAX;
        // Cut between characters, never inside one.
        while (start < column && Char_IsContinuation(line[start])) start++;
        while (end < line.size() && end > column && Char_IsContinuation(line[end])) end--;
    }
    std::string text = start > 0 ? "..." : "";
    std::string marks = start > 0 ? "   " : "";
    for (size_t i = start; i < end; i++) text += TextPos_ShownByte(line[i]);
    if (end < line.size()) text += "...";
    for (size_t i = start; i < column; i++) marks += TextPos_UnderByte(line[i], ' ');
    std::string caret;
    size_t span_end = column + length < end ? column + length : end;
    for (size_t i = column; i < span_end; i++) caret += TextPos_UnderByte(line[i], '~');
    if (caret.empty() || caret[0] != '~')
        caret.insert(0, "^");
    else
        caret[0] = '^';

    std::string number = std::to_string(line_number);
    std::string out(indent);
    out += number + " | " + text + "\n";
    out += indent;
    out += std::string(number.size(), ' ') + " | " + marks + Paint(colour, Colour::GREEN, caret) +
           "\n";
    return out;
}

}  // namespace

void Diagnostic_Place(const CaseModel &model, FailureText text, int pos_offset, int pos_length,
                      Diagnostic *diagnostic)
{
    diagnostic->offset = -1;
    diagnostic->length = 0;
    diagnostic->text = text;
    if (pos_offset < 0) return;
    TextSpan span = CaseModel_TextOf(model, text);
    size_t at = static_cast<size_t>(pos_offset);
    if (at < span.end - span.start) {
        size_t room = span.end - span.start - at;
        size_t length = pos_length > 0 ? static_cast<size_t>(pos_length) : 0;
        diagnostic->offset = static_cast<long>(span.start + at);
        diagnostic->length = length < room ? length : room;
        return;
    }
    diagnostic->offset = static_cast<long>(CaseModel_CodeEnd(model, text));
}

Diagnostic Diagnostic_OfFailure(const StageFailure &failure, const CaseModel &model)
{
    Diagnostic diagnostic;
    diagnostic.heading = failure.heading;
    diagnostic.message = Printable(failure.message);
    Diagnostic_Place(model, failure.text, failure.pos_offset, failure.pos_length, &diagnostic);
    return diagnostic;
}

std::string Diagnostic_Summary(const Diagnostic &diagnostic)
{
    return diagnostic.heading + " :: " + diagnostic.message;
}

std::string Diagnostic_Hint(const CaseModel &model, const Diagnostic &diagnostic)
{
    const char *text = model.text.data();
    size_t len = model.text.size();
    bool compiled_text =
        diagnostic.text == FailureText::SOURCE || (!model.split && model.source.known);
    std::string hidden = compiled_text ? CaseModel_HiddenLinesHint(model) : "";
    if (!hidden.empty()) return hidden;
    size_t at = diagnostic.offset >= 0 && static_cast<size_t>(diagnostic.offset) <= len
                    ? static_cast<size_t>(diagnostic.offset)
                    : NOWHERE;
    HintContext context = {text, len, diagnostic, at};
    for (const HintRow &row : HINT_TABLE) {
        if (row.heading != nullptr && diagnostic.heading != row.heading) continue;
        if (diagnostic.message.find(row.message_part) == std::string::npos) continue;
        std::string hint = row.rule(context);
        if (!hint.empty()) return hint;
    }
    return "";
}

std::string Diagnostic_HintLine(std::string_view indent, const std::string &hint, bool colour)
{
    return std::string(indent) + Paint(colour, Colour::BOLD, "hint:") + " " + hint + "\n";
}

std::string Diagnostic_Render(const CaseModel &model, std::string_view name,
                              const Diagnostic &diagnostic, std::string_view indent, bool colour)
{
    size_t len = model.text.size();
    bool placed = diagnostic.offset >= 0 && static_cast<size_t>(diagnostic.offset) <= len;
    size_t offset = placed ? static_cast<size_t>(diagnostic.offset) : 0;
    TextPos pos = TextPos_At(model.lines, offset);
    std::string out(indent);
    out += Printable(name);
    if (placed) out += ":" + std::to_string(pos.line) + ":" + std::to_string(pos.column);
    out += ": " + Paint(colour, Colour::RED, diagnostic.heading) +
           " :: " + Printable(diagnostic.message) + "\n";
    if (placed)
        out += snippet(TextPos_Line(model.lines, offset), static_cast<size_t>(pos.line),
                       static_cast<size_t>(pos.column - 1), diagnostic.length, indent, colour);
    std::string hint = Diagnostic_Hint(model, diagnostic);
    if (!hint.empty()) out += Diagnostic_HintLine(indent, hint, colour);
    return out;
}

}  // namespace velk::cli
