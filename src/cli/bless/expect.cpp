#include "cli/bless/expect.h"

#include <algorithm>

#include "cli/model/annotation.h"
#include "cli/model/chars.h"
#include "cli/term/style.h"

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

// The section an annotation or diagnostic lies in.
struct Section {
    size_t offset;
    size_t length;
    bool bytecode;
};

Section section_of(const CaseModel &model, bool bytecode)
{
    const TestCaseSections &s = model.sections;
    if (bytecode) return {s.bytecode_offset, s.bytecode_length, true};
    return {s.source_offset, s.source_length, false};
}

SectionLine line_at(const CaseModel &model, const Section &section, size_t offset)
{
    size_t section_end = section.offset + section.length;
    size_t line = LineIndex_LineOf(model.lines, offset);
    SectionLine out = {};
    out.number = static_cast<long>(line) + 1;
    out.start = LineIndex_Start(model.lines, line);
    out.end = std::min(LineIndex_End(model.lines, line), section_end);
    out.next = line + 1 < model.lines.starts.size()
                   ? std::min(model.lines.starts[line + 1], section_end)
                   : section_end;
    if (section.bytecode) {
        // The bytecode has strings but no comments; an annotation is the
        // only thing that ends a line the way a comment does.
        std::string_view text = model.text;
        out.starts_in_string =
            out.start > section.offset && Bytecode_InString(text, section.offset, out.start);
        out.ends_in_string = Bytecode_InString(text, section.offset, out.end);
        for (const TextSpan &span : Bytecode_Annotations(text, section.offset, section.length))
            out.has_comment = out.has_comment || (span.start >= out.start && span.start < out.end);
        return out;
    }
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

// The lines the annotations expect (written: the lines they stand on).
std::string line_list(const std::vector<Expectation> &expected, bool written = false)
{
    std::string out;
    for (size_t i = 0; i < expected.size(); i++) {
        if (i > 0) out += i + 1 == expected.size() ? " and " : ", ";
        out += std::to_string(written ? expected[i].written_on : expected[i].line);
    }
    return out;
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

namespace {

// The annotation whose "#~" is at offset at of the model's text, its line
// ending at line_end; first_line is the first file line of its section.
Expectation parse_one(const CaseModel &model, size_t at, size_t line_end, long first_line,
                      bool in_bytecode)
{
    std::string_view text = model.text;
    size_t line = LineIndex_LineOf(model.lines, at);
    size_t p = at + ANNOTATION_MARKER.size();
    long shift = 0;
    char marker = p < line_end ? text[p] : '\0';
    if (marker == ANNOTATION_ABOVE || marker == ANNOTATION_BELOW) {
        size_t q = p;
        while (q < line_end && text[q] == marker) q++;
        // "#~vague" is text, not a marker.
        if (q == line_end || Char_IsSpace(text[q])) {
            shift = static_cast<long>(q - p) * (marker == ANNOTATION_ABOVE ? -1 : 1);
            p = q;
        }
    }
    size_t body = p;
    size_t text_end = line_end;
    while (p < text_end && Char_IsSpace(text[p])) p++;
    while (text_end > p && Char_IsSpace(text[text_end - 1])) text_end--;
    // Blanks may stand before the section on its first line; the
    // directive may not (the annotation then follows it).
    size_t start = LineIndex_Start(model.lines, line);
    bool own_line = true;
    for (size_t q = start; q < at && own_line; q++) own_line = Char_IsBlank(text[q]);
    long target = static_cast<long>(line) + 1 + shift;
    std::string fault;
    if (p == text_end)
        fault =
            "the annotation has no text: write after its marker what the diagnostic must "
            "contain";
    else if (target < first_line)
        fault = in_bytecode ? "the annotation points above the #bytecode section"
                            : "the annotation points above the #source section";
    return {target,
            static_cast<long>(line) + 1,
            std::string(text.substr(p, text_end - p)),
            at,
            line_end,
            own_line,
            body,
            fault,
            in_bytecode};
}

// The file line that the section's text starts on (its first byte that is
// not white space).
long first_line_of(const CaseModel &model, size_t offset)
{
    return static_cast<long>(LineIndex_LineOf(model.lines, offset)) + 1;
}

}  // namespace

std::vector<Expectation> Expect_Parse(const CaseModel &model)
{
    std::vector<Expectation> found;
    std::string_view text = model.text;
    const TestCaseSections &s = model.sections;
    long first_line = first_line_of(model, s.source_offset);
    for (const TextSpan &comment : model.source.line_comments) {
        size_t at = comment.start;
        size_t line = LineIndex_LineOf(model.lines, at);
        size_t line_end = std::min(comment.end, LineIndex_End(model.lines, line));
        if (at + ANNOTATION_MARKER.size() > line_end || !Annotation_StartsAt(text, at)) continue;
        found.push_back(parse_one(model, at, line_end, first_line, false));
    }
    long bytecode_line = first_line_of(model, s.bytecode_offset);
    for (const TextSpan &span : Bytecode_Annotations(text, s.bytecode_offset, s.bytecode_length))
        found.push_back(parse_one(model, span.start, span.end, bytecode_line, true));
    // In the file's order, whichever section comes first.
    std::stable_sort(found.begin(), found.end(),
                     [](const Expectation &a, const Expectation &b) { return a.start < b.start; });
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
    std::string wanted =
        "expected: line " + std::to_string(first.line) + ": " + Printable_Quoted(first.text);
    std::string got = "got:      ";
    got += actual.line > 0 ? "line " + std::to_string(actual.line) + ": " : "no line: ";
    got += actual.summary;
    for (const Expectation &e : expected)
        if (!e.fault.empty())
            return {ExpectVerdict::MALFORMED,
                    {"line " + std::to_string(e.written_on) + ": " + e.fault}};
    if (expected.size() > 1)
        return {ExpectVerdict::SEVERAL,
                {std::to_string(expected.size()) + " diagnostics are expected (lines " +
                 line_list(expected) + "), but a compile reports only its first"}};
    if (!actual.failed)
        return {
            ExpectVerdict::COMPILED,
            {first.in_bytecode ? "the #bytecode section assembled, but a diagnostic was expected"
                               : "the source compiled, but a diagnostic was expected",
             wanted}};
    if (actual.summary.find(first.text) == std::string::npos)
        return {ExpectVerdict::OTHER_MESSAGE, {"the diagnostic has another message", wanted, got}};
    if (actual.line == 0)
        return {ExpectVerdict::NO_PLACE, {"the diagnostic names no line", wanted, got}};
    if (actual.line != first.line)
        return {ExpectVerdict::OTHER_LINE, {"the diagnostic is on another line", wanted, got}};
    if (!bytecode_blank && !first.in_bytecode)
        return {ExpectVerdict::BYTECODE_NOT_EMPTY,
                {"a case that expects a diagnostic must have an empty #bytecode section"}};
    return {ExpectVerdict::PASS, {}};
}

namespace {

// Where the new annotation for a diagnostic's line goes.
enum class Spot {
    END,     // at the end of the line: " #~ TEXT"
    AFTER,   // on a line of its own after it: "#~^ TEXT"
    BEFORE,  // on a line of its own before it: "#~v TEXT"
    NONE,    // nowhere: the line lies inside a string
};

// Whether offset lies in the #bytecode section (its text, or the blanks
// up to the next directive or the end) rather than the #source section.
bool in_bytecode(const CaseModel &model, size_t offset)
{
    const TestCaseSections &s = model.sections;
    if (offset < s.bytecode_offset) return false;
    return s.source_offset < s.bytecode_offset || offset < s.source_offset;
}

// The section line that the diagnostic at diagnostic_offset is on, and its
// section; false, with *why, when it lies outside both sections.
bool diagnostic_line(const CaseModel &model, size_t diagnostic_offset, Section *section,
                     SectionLine *out, std::string *why)
{
    *section = section_of(model, in_bytecode(model, diagnostic_offset));
    size_t section_end = section->offset + section->length;
    if (diagnostic_offset < section->offset || section->length == 0) {
        *why = section->bytecode ? "the diagnostic lies outside the #bytecode section"
                                 : "the diagnostic lies outside the #source section";
        return false;
    }
    // Past the section's end the diagnostic is on its last line.
    size_t at = std::min(diagnostic_offset, section_end);
    if (at == section_end && at > section->offset &&
        LineIndex_Start(model.lines, LineIndex_LineOf(model.lines, at)) == at)
        at--;
    *out = line_at(model, *section, at);
    return true;
}

Spot spot_of(const Section &section, const SectionLine &target, bool has_comment)
{
    if (!has_comment && !target.ends_in_string) return Spot::END;
    if (!target.ends_in_string) return Spot::AFTER;
    if (!target.starts_in_string && target.start >= section.offset) return Spot::BEFORE;
    return Spot::NONE;
}

// The marker that starts an annotation at spot: pointing one line up from
// a line of its own after the diagnostic's, one down from one before it.
std::string marker_of(Spot spot)
{
    std::string marker(ANNOTATION_MARKER);
    if (spot == Spot::AFTER) marker += ANNOTATION_ABOVE;
    if (spot == Spot::BEFORE) marker += ANNOTATION_BELOW;
    return spot == Spot::NONE ? "" : marker;
}

}  // namespace

std::string Expect_Suggestion(const CaseModel &model, size_t diagnostic_offset,
                              const std::string &summary)
{
    Section section;
    SectionLine target;
    std::string why;
    if (summary.find_first_of("\r\n") != std::string::npos ||
        !diagnostic_line(model, diagnostic_offset, &section, &target, &why))
        return "";
    Spot spot = spot_of(section, target, target.has_comment);
    std::string annotation = marker_of(spot) + " " + summary;
    std::string line = std::to_string(target.number);
    switch (spot) {
        case Spot::END:
            return "end line " + line + " with: " + annotation;
        case Spot::AFTER:
            return "add after line " + line + " the line: " + annotation;
        case Spot::BEFORE:
            return "add before line " + line + " the line: " + annotation;
        case Spot::NONE:
            break;
    }
    return "";
}

bool Expect_Bless(const CaseModel &model, const std::vector<Expectation> &expected,
                  size_t diagnostic_offset, const std::string &summary, std::string *out,
                  std::string *why)
{
    if (summary.find_first_of("\r\n") != std::string::npos) {
        *why = "the diagnostic's message spans lines, which an annotation cannot";
        return false;
    }
    if (expected.size() > 1) {
        *why = "the case has " + std::to_string(expected.size()) + " annotations (lines " +
               line_list(expected, true) +
               ") and a compile reports one diagnostic: a bless would delete all but one; "
               "keep the one you mean by hand";
        return false;
    }
    std::string_view text = model.text;
    const TestCaseSections &sections = model.sections;
    Section section;
    SectionLine target;
    if (!diagnostic_line(model, diagnostic_offset, &section, &target, why)) return false;
    size_t section_end = section.offset + section.length;

    std::vector<Edit> edits;
    const Expectation *old = expected.empty() ? nullptr : &expected.front();
    // The author's text is kept wherever it still says the diagnostic.
    bool text_matches =
        old != nullptr && !old->text.empty() && summary.find(old->text) != std::string::npos;
    bool meets = text_matches && old->fault.empty() && old->line == target.number;
    size_t append_at = target.end;  // where " #~ ..." goes on the target line
    bool target_has_comment = target.has_comment;
    std::string gap = " ";
    std::string body = " " + summary;
    if (old != nullptr && !meets) {
        const Expectation &e = *old;
        size_t line = LineIndex_LineOf(model.lines, e.start);
        size_t from = e.start;
        size_t to = e.end;
        if (e.own_line) {
            // The whole line goes, its indentation and line break with it.
            from = LineIndex_Start(model.lines, line);
            to = line + 1 < model.lines.starts.size() ? model.lines.starts[line + 1] : text.size();
            Section own = section_of(model, e.in_bytecode);
            size_t own_end = own.offset + own.length;
            if (to > own_end) to = std::max(e.end, own_end);
            if (from <= target.start && target.start < to) {
                *why = "the diagnostic lies on an annotation's line";
                return false;
            }
        } else {
            // The blanks before a trailing annotation go with it; the new
            // one keeps them where it takes the old one's place, or keeps
            // its text.
            size_t line_start = LineIndex_Start(model.lines, line);
            while (from > line_start && Char_IsBlank(text[from - 1])) from--;
            bool same_line = line + 1 == static_cast<size_t>(target.number);
            if (text_matches || same_line) gap = std::string(text.substr(from, e.start - from));
            if (same_line) {
                target_has_comment = false;
                append_at = from;
            }
        }
        if (text_matches) {
            size_t body_end = e.end;
            while (body_end > e.body && Char_IsSpace(text[body_end - 1])) body_end--;
            body = std::string(text.substr(e.body, body_end - e.body));
        }
        edits.push_back({from, to - from, ""});
    }
    // A diagnostic of the compile needs nothing to assemble.
    if (!section.bytecode &&
        !Expect_IsBlank(text, sections.bytecode_offset, sections.bytecode_length))
        edits.push_back({sections.bytecode_offset, sections.bytecode_length, ""});

    std::string eol = line_break_near(model, target.start);
    // The indentation of the line in the file.
    size_t indent_end = target.start;
    while (indent_end < target.end && Char_IsBlank(text[indent_end])) indent_end++;
    std::string indent(text.substr(target.start, indent_end - target.start));
    bool has_break = target.next > target.end;
    Spot spot = meets ? Spot::END : spot_of(section, target, target_has_comment);
    std::string annotation = marker_of(spot) + body;
    if (meets) {
        // It already says the diagnostic: not a byte of it changes.
    } else if (spot == Spot::END) {
        edits.push_back({append_at, 0, gap + annotation});
    } else if (spot == Spot::AFTER) {
        std::string line = indent + annotation;
        if (has_break)
            edits.push_back({target.next, 0, line + eol});
        else
            edits.push_back({target.end, 0, eol + line + (section_end < text.size() ? eol : "")});
    } else if (spot == Spot::BEFORE) {
        edits.push_back({target.start, 0, indent + annotation + eol});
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
