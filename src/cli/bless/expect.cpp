#include "cli/bless/expect.h"

#include <algorithm>

using namespace velk;

namespace velk::cli {

namespace {

constexpr size_t NONE = std::string::npos;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// One line of the #source section as the tokenizer sees it.
struct ScannedLine {
    long number;            // in the whole file
    size_t start;           // first byte
    size_t end;             // before its "\r\n" or "\n", or at the section's end
    size_t next;            // the next line's first byte
    bool starts_in_string;  // a string literal runs across its start
    bool ends_in_string;    // ... or across its end
    size_t comment;         // offset of the "#" that starts its comment, or NONE
};

// The lines of the section: strings (either quote, backslash escapes) and
// "#" comments as the tokenizer reads them, so that a "#~" inside a string
// is no annotation.
std::vector<ScannedLine> scan_lines(std::string_view text, size_t offset, size_t length)
{
    std::vector<ScannedLine> lines;
    long number = 1 + static_cast<long>(std::count(text.begin(), text.begin() + offset, '\n'));
    size_t limit = offset + length;
    char quote = 0;  // the open string's quote, or 0
    size_t i = offset;
    while (i < limit) {
        ScannedLine line = {number++, i, i, i, quote != 0, false, NONE};
        while (i < limit && text[i] != '\n') {
            char c = text[i];
            if (quote != 0) {
                if (c == '\\' && i + 1 < limit && text[i + 1] != '\n')
                    i++;
                else if (c == quote)
                    quote = 0;
            } else if (c == '#') {
                line.comment = i;
                while (i + 1 < limit && text[i + 1] != '\n') i++;
            } else if (c == '"' || c == '\'') {
                quote = c;
            }
            i++;
        }
        line.end = i > line.start && text[i - 1] == '\r' ? i - 1 : i;
        line.ends_in_string = quote != 0;
        if (i < limit) i++;
        line.next = i;
        lines.push_back(line);
    }
    return lines;
}

std::string line_list(const std::vector<Expectation> &expected)
{
    std::string out;
    for (size_t i = 0; i < expected.size(); i++) {
        if (i > 0) out += i + 1 == expected.size() ? " and " : ", ";
        out += std::to_string(expected[i].line);
    }
    return out;
}

std::string quoted(const std::string &text)
{
    return text.empty() ? "any diagnostic" : "\"" + text + "\"";
}

// One change to the case text: count bytes at offset replaced by text.
struct Edit {
    size_t offset;
    size_t count;
    std::string text;
};

}  // namespace

std::vector<Expectation> Expect_Parse(std::string_view text, const TestCaseSections &sections)
{
    std::vector<Expectation> found;
    for (const ScannedLine &line :
         scan_lines(text, sections.source_offset, sections.source_length)) {
        size_t at = line.comment;
        if (at == NONE || at + 1 >= line.end || text[at + 1] != '~') continue;
        size_t p = at + 2;
        long shift = 0;
        char marker = p < line.end ? text[p] : '\0';
        if (marker == '^' || marker == 'v') {
            size_t q = p;
            while (q < line.end && text[q] == marker) q++;
            // "#~vague" is text, not a marker.
            if (q == line.end || is_blank(text[q])) {
                shift = static_cast<long>(q - p) * (marker == '^' ? -1 : 1);
                p = q;
            }
        }
        size_t text_end = line.end;
        while (p < text_end && is_blank(text[p])) p++;
        while (text_end > p && is_blank(text[text_end - 1])) text_end--;
        bool own_line = true;
        for (size_t q = line.start; q < at; q++) own_line = own_line && is_blank(text[q]);
        found.push_back({line.number + shift, std::string(text.substr(p, text_end - p)), at,
                         line.end, own_line});
    }
    return found;
}

bool Expect_IsBlank(std::string_view text, size_t offset, size_t length)
{
    for (size_t i = offset; i < offset + length; i++)
        if (!is_blank(text[i])) return false;
    return true;
}

ExpectJudgement Expect_Judge(const std::vector<Expectation> &expected, const ExpectActual &actual,
                             bool bytecode_blank)
{
    const Expectation &first = expected.front();
    std::string wanted = "expected: line " + std::to_string(first.line) + ": " + quoted(first.text);
    std::string got = "got:      ";
    got += actual.line > 0 ? "line " + std::to_string(actual.line) + ": " : "no line: ";
    got += actual.summary;
    if (expected.size() > 1)
        return {ExpectVerdict::SEVERAL,
                {std::to_string(expected.size()) + " diagnostics are expected (lines " +
                 line_list(expected) + "), but a compile reports only its first"}};
    if (!actual.failed)
        return {ExpectVerdict::COMPILED,
                {"the source compiled, but a diagnostic was expected", wanted}};
    if (actual.summary.find(first.text) == std::string::npos)
        return {ExpectVerdict::OTHER_MESSAGE, {"the diagnostic has another message", wanted, got}};
    if (actual.line == 0)
        return {ExpectVerdict::NO_PLACE, {"the diagnostic names no line", wanted, got}};
    if (actual.line != first.line)
        return {ExpectVerdict::OTHER_LINE, {"the diagnostic is on another line", wanted, got}};
    if (!bytecode_blank)
        return {ExpectVerdict::BYTECODE_NOT_EMPTY,
                {"a case that expects a diagnostic must have an empty #bytecode section"}};
    return {ExpectVerdict::PASS, {}};
}

bool Expect_Bless(std::string_view text, const TestCaseSections &sections,
                  const std::vector<Expectation> &expected, size_t diagnostic_offset,
                  const std::string &summary, std::string *out, std::string *why)
{
    if (summary.find_first_of("\r\n") != std::string::npos) {
        *why = "the diagnostic's message spans lines, which an annotation cannot";
        return false;
    }
    std::vector<Edit> edits;
    std::vector<ScannedLine> lines =
        scan_lines(text, sections.source_offset, sections.source_length);
    const ScannedLine *target = nullptr;
    for (const ScannedLine &line : lines)
        if (diagnostic_offset >= line.start && diagnostic_offset <= line.end) {
            target = &line;
            break;
        }
    if (target == nullptr && !lines.empty() && diagnostic_offset >= lines.back().start)
        target = &lines.back();
    if (target == nullptr) {
        *why = "the diagnostic lies outside the #source section";
        return false;
    }

    size_t append_at = target->end;  // where " #~ ..." goes on the target line
    bool target_has_comment = target->comment != NONE;
    for (const Expectation &e : expected) {
        size_t from = e.start;
        size_t to = e.end;
        if (e.own_line) {
            while (from > sections.source_offset && text[from - 1] != '\n') from--;
            while (to < sections.source_offset + sections.source_length && text[to] != '\n') to++;
            if (to < sections.source_offset + sections.source_length) to++;
            if (from <= target->start && target->start < to) {
                *why = "the diagnostic lies on an annotation's line";
                return false;
            }
        } else {
            while (from > sections.source_offset && text[from - 1] != '\n' &&
                   is_blank(text[from - 1]))
                from--;
            if (e.start == target->comment) {
                target_has_comment = false;
                append_at = from;
            }
        }
        edits.push_back({from, to - from, ""});
    }
    if (!Expect_IsBlank(text, sections.bytecode_offset, sections.bytecode_length))
        edits.push_back({sections.bytecode_offset, sections.bytecode_length, ""});

    bool crlf = target->end < text.size() && text[target->end] == '\r';
    if (target->next == target->end) crlf = text.find("\r\n") != std::string_view::npos;
    std::string eol = crlf ? "\r\n" : "\n";
    // The indentation of the line in the file: the section's first line
    // starts after the blanks that follow its directive.
    size_t line_start = target->start;
    while (line_start > 0 && text[line_start - 1] != '\n') line_start--;
    size_t indent_end = line_start;
    while (indent_end < target->end && (text[indent_end] == ' ' || text[indent_end] == '\t'))
        indent_end++;
    std::string indent(text.substr(line_start, indent_end - line_start));
    if (!target_has_comment && !target->ends_in_string) {
        edits.push_back({append_at, 0, " #~ " + summary});
    } else if (!target->ends_in_string) {
        size_t section_end = sections.source_offset + sections.source_length;
        std::string line = indent + "#~^ " + summary;
        if (target->next > target->end && text[target->next - 1] == '\n')
            edits.push_back({target->next, 0, line + eol});
        else
            edits.push_back({target->end, 0, eol + line + (section_end < text.size() ? eol : "")});
    } else if (!target->starts_in_string) {
        edits.push_back({target->start, 0, indent + "#~v " + summary + eol});
    } else {
        *why = "the diagnostic's line lies inside a string literal, where no annotation can go";
        return false;
    }

    // From the back, so that each offset still holds; at one offset the
    // removal goes before the insertion that follows it.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) {
        return a.offset != b.offset ? a.offset > b.offset : a.count > b.count;
    });
    *out = std::string(text);
    for (const Edit &edit : edits) out->replace(edit.offset, edit.count, edit.text);
    return true;
}

}  // namespace velk::cli
