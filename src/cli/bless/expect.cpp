#include "cli/bless/expect.h"

#include <algorithm>

#include "cli/command/style.h"
#include "cli/model/chars.h"

namespace velk::cli {

namespace {

// One line of the #source section, as velk breaks lines.
struct SectionLine {
    long number;            // in the whole file
    size_t start;           // its first byte in the file (before the section, on its first line)
    size_t end;             // before its line break, or at the section's end
    size_t next;            // the next line's first byte, or the section's end
    bool starts_in_string;  // a string literal runs across its start
    bool ends_in_string;    // ... or across its end
    bool has_comment;       // a comment starts on it
};

SectionLine line_at(const CaseModel &model, size_t offset)
{
    const TestCaseSections &s = model.sections;
    size_t section_end = s.source_offset + s.source_length;
    size_t line = LineIndex_LineOf(model.lines, offset);
    SectionLine out = {};
    out.number = static_cast<long>(line) + 1;
    out.start = LineIndex_Start(model.lines, line);
    out.end = std::min(LineIndex_End(model.lines, line), section_end);
    out.next = line + 1 < model.lines.starts.size()
                   ? std::min(model.lines.starts[line + 1], section_end)
                   : section_end;
    const std::vector<SourceToken> &tokens = SourceView_LineTokens(model.source);
    const SourceToken *before = out.start > 0 ? SourceView_TokenAt(tokens, out.start - 1) : nullptr;
    out.starts_in_string = before != nullptr && before->end > out.start;
    const SourceToken *across = SourceView_TokenAt(tokens, out.end);
    bool open_at_end = model.source.open_string && !tokens.empty() &&
                       tokens.back().start < out.end && tokens.back().end == out.end;
    out.ends_in_string = (across != nullptr && across->start < out.end) || open_at_end;
    const TextSpan *comment = SourceView_CommentAt(model.source.line_comments, out.end - 1);
    out.has_comment = out.end > out.start && comment != nullptr && comment->start >= out.start;
    return out;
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
    return text.empty() ? "any diagnostic" : "\"" + Printable(text) + "\"";
}

// One change to the case text: count bytes at offset replaced by text.
struct Edit {
    size_t offset;
    size_t count;
    std::string text;
};

// The line break that new lines get: that of the line at offset, else the
// file's first, else a line feed.
std::string line_break_near(const CaseModel &model, size_t offset)
{
    std::string_view own = TextPos_BreakAfter(model.lines, offset);
    if (!own.empty()) return std::string(own);
    std::string_view first = TextPos_BreakAfter(model.lines, 0);
    return first.empty() ? "\n" : std::string(first);
}

}  // namespace

std::vector<Expectation> Expect_Parse(const CaseModel &model)
{
    std::vector<Expectation> found;
    std::string_view text = model.text;
    for (const TextSpan &comment : model.source.line_comments) {
        size_t at = comment.start;
        size_t line = LineIndex_LineOf(model.lines, at);
        size_t line_end = std::min(comment.end, LineIndex_End(model.lines, line));
        if (at + 1 >= line_end || text[at + 1] != '~') continue;
        size_t p = at + 2;
        long shift = 0;
        char marker = p < line_end ? text[p] : '\0';
        if (marker == '^' || marker == 'v') {
            size_t q = p;
            while (q < line_end && text[q] == marker) q++;
            // "#~vague" is text, not a marker.
            if (q == line_end || Char_IsSpace(text[q])) {
                shift = static_cast<long>(q - p) * (marker == '^' ? -1 : 1);
                p = q;
            }
        }
        size_t text_end = line_end;
        while (p < text_end && Char_IsSpace(text[p])) p++;
        while (text_end > p && Char_IsSpace(text[text_end - 1])) text_end--;
        // Blanks may stand before the section on its first line; the
        // directive may not (the annotation then follows it).
        size_t start = LineIndex_Start(model.lines, line);
        bool own_line = true;
        for (size_t q = start; q < at && own_line; q++) own_line = Char_IsBlank(text[q]);
        found.push_back({static_cast<long>(line) + 1 + shift,
                         std::string(text.substr(p, text_end - p)), at, line_end, own_line});
    }
    return found;
}

bool Expect_IsBlank(std::string_view text, size_t offset, size_t length)
{
    for (size_t i = offset; i < offset + length; i++)
        if (!Char_IsSpace(text[i])) return false;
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

bool Expect_Bless(const CaseModel &model, const std::vector<Expectation> &expected,
                  size_t diagnostic_offset, const std::string &summary, std::string *out,
                  std::string *why)
{
    if (summary.find_first_of("\r\n") != std::string::npos) {
        *why = "the diagnostic's message spans lines, which an annotation cannot";
        return false;
    }
    std::string_view text = model.text;
    const TestCaseSections &sections = model.sections;
    size_t section_end = sections.source_offset + sections.source_length;
    if (diagnostic_offset < sections.source_offset || sections.source_length == 0) {
        *why = "the diagnostic lies outside the #source section";
        return false;
    }
    // Past the section's end the diagnostic is on its last line.
    size_t at = std::min(diagnostic_offset, section_end);
    if (at == section_end && at > sections.source_offset &&
        LineIndex_Start(model.lines, LineIndex_LineOf(model.lines, at)) == at)
        at--;
    SectionLine target = line_at(model, at);

    std::vector<Edit> edits;
    size_t append_at = target.end;  // where " #~ ..." goes on the target line
    bool target_has_comment = target.has_comment;
    for (const Expectation &e : expected) {
        size_t line = LineIndex_LineOf(model.lines, e.start);
        size_t from = e.start;
        size_t to = e.end;
        if (e.own_line) {
            // The whole line goes, its indentation and line break with it.
            from = LineIndex_Start(model.lines, line);
            to = line + 1 < model.lines.starts.size() ? model.lines.starts[line + 1] : text.size();
            if (to > section_end) to = std::max(e.end, section_end);
            if (from <= target.start && target.start < to) {
                *why = "the diagnostic lies on an annotation's line";
                return false;
            }
        } else {
            // The blanks before a trailing annotation go with it.
            size_t line_start = LineIndex_Start(model.lines, line);
            while (from > line_start && Char_IsBlank(text[from - 1])) from--;
            if (line + 1 == static_cast<size_t>(target.number)) {
                target_has_comment = false;
                append_at = from;
            }
        }
        edits.push_back({from, to - from, ""});
    }
    if (!Expect_IsBlank(text, sections.bytecode_offset, sections.bytecode_length))
        edits.push_back({sections.bytecode_offset, sections.bytecode_length, ""});

    std::string eol = line_break_near(model, target.start);
    // The indentation of the line in the file.
    size_t indent_end = target.start;
    while (indent_end < target.end && Char_IsBlank(text[indent_end])) indent_end++;
    std::string indent(text.substr(target.start, indent_end - target.start));
    bool has_break = target.next > target.end;
    if (!target_has_comment && !target.ends_in_string) {
        edits.push_back({append_at, 0, " #~ " + summary});
    } else if (!target.ends_in_string) {
        std::string line = indent + "#~^ " + summary;
        if (has_break)
            edits.push_back({target.next, 0, line + eol});
        else
            edits.push_back({target.end, 0, eol + line + (section_end < text.size() ? eol : "")});
    } else if (!target.starts_in_string && target.start >= sections.source_offset) {
        edits.push_back({target.start, 0, indent + "#~v " + summary + eol});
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
