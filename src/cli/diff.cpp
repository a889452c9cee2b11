#include "cli/diff.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/style.h"
#include "cli/textpos.h"
#include "common/float_text.h"

namespace {

constexpr std::string_view LEFT_HEADING = "compiled (#source)";
constexpr std::string_view RIGHT_HEADING = "expected (#bytecode)";
constexpr std::string_view END_OF_PROGRAM = "(end of program)";
// Space between the two columns.
constexpr std::string_view COLUMN_GAP = "   ";
// Bytecode strings have no escapes: a user who copies an escape from the
// view into a #bytecode section gets the backslash, not the byte.
constexpr std::string_view ESCAPE_NOTE =
    "note: in the strings above, \\n, \\r, \\t, \\\\ and \\xNN stand for one byte each; "
    "#bytecode has no escapes";

void append_operand(const Operand &op, std::string *out, bool *escaped)
{
    char text[FLOAT_TEXT_MAX];
    switch (op.type) {
        case OPTP_INT:
            snprintf(text, sizeof text, "%lld", static_cast<long long>(op.as_int));
            *out += text;
            break;
        case OPTP_FLOAT:
            if (Float_FindAssemblerText(op.as_float, text, sizeof text)) {
                *out += text;
            } else {
                snprintf(text, sizeof text, "%.17g", op.as_float);
                *out += text;
                *out += " (no bytecode text)";
            }
            break;
        default: {
            std::string shown = Printable(op.as_string, true);
            if (shown.size() != strlen(op.as_string)) *escaped = true;
            *out += '"' + shown + '"';
            break;
        }
    }
}

// text cut to width, its end replaced by "..." when it was longer; with pad,
// filled with blanks up to width when it was shorter.
std::string fit(const std::string &text, size_t width, bool pad)
{
    // Width counts bytes and must be at least 3, or width - 3 would wrap around. At width 44 a
    // text of 50 bytes keeps its first 41 and gets "..." after them.
    if (text.size() <= width) return pad ? text + std::string(width - text.size(), ' ') : text;
    return text.substr(0, width - 3) + "...";
}

// The width of a column: its heading, or its widest text, up to the limit.
size_t column_width(Executable *exe, int from, int to, std::string_view heading)
{
    size_t width = heading.size();
    for (int i = from; i <= to; i++) {
        size_t n = Diff_InstructionText(exe, i).size();
        if (n > width) width = n;
    }
    return width > static_cast<size_t>(DIFF_COLUMN_MAX) ? DIFF_COLUMN_MAX : width;
}

// Where instruction index of a program came from, within its section.
struct Place {
    bool known = false;   // the program has an instruction there, with a span
    bool at_end = false;  // the span starts at or past the end of the section
    size_t offset = 0;    // within the file
    size_t length = 0;
    int line = 0;
};

// Turns an instruction's span, which counts from the section's start, into a place in the file. A
// negative offset or length leaves the place unknown, and snippet then prints nothing for it.
Place place_of(Executable *exe, int index, const SpanText &where)
{
    Place place;
    int offset = Executable_GetInstrOffset(exe, index);
    int length = Executable_GetInstrLength(exe, index);
    if (offset < 0 || length < 0) return place;
    place.known = true;
    place.offset = where.base + static_cast<size_t>(offset);
    place.length = static_cast<size_t>(length);
    // With base 100 and len 180, an instruction at offset 80 lands on 180 and counts as at the
    // end. No line is looked up for it, so line stays 0.
    place.at_end = place.offset >= where.len;
    if (!place.at_end) place.line = TextPos_Of(where.text, where.len, place.offset).line;
    return place;
}

// Digits the place's line number takes, or 0 where no number will be printed, so that such a place
// doesn't widen the other snippet's margin.
size_t number_width(const Place &place)
{
    return place.known && !place.at_end ? std::to_string(place.line).size() : 0;
}

// The snippet of a place, "LABEL(end of the SECTION section)" for one past
// the section's end (the snippet there would show the next directive), or
// nothing for an unknown place.
std::string snippet(const Place &place, const SpanText &where, std::string_view indent,
                    std::string_view label, std::string_view section, size_t width, bool colour)
{
    if (!place.known) return "";
    if (place.at_end)
        return std::string(indent) + std::string(label) + "(end of the " + std::string(section) +
               " section)\n";
    return TextPos_Snippet(where.text, where.len, place.offset, place.length, indent, label, colour,
                           width);
}

// One byte of a string for the line that names a difference, or the end.
std::string quoted_byte(const char *text, size_t at)
{
    if (text[at] == 0) return "end of string";
    return '"' + Printable(std::string_view(text + at, 1), true) + '"';
}

// "strings differ at byte N (...)" for the first string operand that differs
// between the two instructions at index, or nothing.
std::string string_difference(const DiffInput &input, int index)
{
    int opcode_a, opcode_b;
    Operand a[MAX_OPS], b[MAX_OPS];
    int count_a = MAX_OPS, count_b = MAX_OPS;
    if (!Executable_Fetch(input.compiled, index, &opcode_a, a, &count_a) ||
        !Executable_Fetch(input.assembled, index, &opcode_b, b, &count_b) || opcode_a != opcode_b ||
        count_a != count_b)
        return "";
    for (int k = 0; k < count_a; k++) {
        if (a[k].type != OPTP_STRING || b[k].type != OPTP_STRING) continue;
        const char *x = a[k].as_string;
        const char *y = b[k].as_string;
        if (strcmp(x, y) == 0) continue;
        size_t at = 0;
        while (x[at] == y[at]) at++;
        return "strings differ at byte " + std::to_string(at + 1) + " (" + quoted_byte(x, at) +
               " != " + quoted_byte(y, at) + ")";
    }
    return "";
}

}  // namespace

std::string Diff_InstructionText(Executable *exe, int index, bool *escaped)
{
    int opcode;
    Operand opv[MAX_OPS];
    int opc = MAX_OPS;
    if (!Executable_Fetch(exe, index, &opcode, opv, &opc)) return std::string(END_OF_PROGRAM);
    bool any_escape = false;
    std::string out = Executable_GetOpcodeName(opcode);
    for (int k = 0; k < opc; k++) {
        out += k == 0 ? " " : ", ";
        append_operand(opv[k], &out, &any_escape);
    }
    if (escaped != nullptr) *escaped = any_escape;
    return out;
}

// Both spans start at the file's first byte, not the section's, so that line lookups give line
// numbers of the whole file. The section's start travels separately as the base.
DiffInput Diff_InputOf(const CaseRun &run)
{
    const char *body = Source_GetBody(run.file);
    size_t size = static_cast<size_t>(Source_GetSize(run.file));
    const TestCaseSections &s = run.sections;
    size_t source_end = s.source_offset + s.source_length;
    size_t bytecode_end = s.bytecode_offset + s.bytecode_length;
    // Each end is held to the file's size, so that a section reaching past it can't make a span
    // longer than the text.
    return DiffInput{run.compiled, run.assembled, run.log,
                     SpanText{body, source_end < size ? source_end : size, s.source_offset},
                     SpanText{body, bytecode_end < size ? bytecode_end : size, s.bytecode_offset}};
}

int Diff_FirstDifference(const DiffInput &input)
{
    // Both kinds of instruction line name the instruction first, as
    // "at index N"; only the size line names none.
    constexpr std::string_view AT_INDEX = "at index ";
    size_t at = input.log.find(AT_INDEX);
    if (at != std::string_view::npos) {
        std::string digits(input.log.substr(at + AT_INDEX.size(), 12));
        return atoi(digits.c_str());
    }
    int a = input.compiled->bodyl;
    int b = input.assembled->bodyl;
    return a < b ? a : b;
}

std::string Diff_Render(const DiffInput &input, bool colour, std::string_view indent)
{
    int first = Diff_FirstDifference(input);
    int longest = input.compiled->bodyl > input.assembled->bodyl ? input.compiled->bodyl
                                                                 : input.assembled->bodyl;
    int from = first - DIFF_CONTEXT < 0 ? 0 : first - DIFF_CONTEXT;
    int to = first + DIFF_CONTEXT >= longest ? longest - 1 : first + DIFF_CONTEXT;
    if (to < first) to = first;  // a difference at the end of both: show that row

    size_t left_width = column_width(input.compiled, from, to, LEFT_HEADING);
    size_t right_width = column_width(input.assembled, from, to, RIGHT_HEADING);
    size_t digits = std::to_string(to).size();

    std::string out;
    std::string gutter_blank(2 + digits + 1, ' ');
    out += std::string(indent) + gutter_blank +
           Paint(colour, Colour::BOLD, fit(std::string(LEFT_HEADING), left_width, true)) +
           std::string(COLUMN_GAP) + Paint(colour, Colour::BOLD, RIGHT_HEADING) + "\n";
    bool escaped = false;
    for (int i = from; i <= to; i++) {
        bool left_escaped = false, right_escaped = false;
        std::string left = Diff_InstructionText(input.compiled, i, &left_escaped);
        std::string right = Diff_InstructionText(input.assembled, i, &right_escaped);
        escaped = escaped || left_escaped || right_escaped;
        std::string number = std::to_string(i);
        std::string gutter =
            (i == first ? "> " : "  ") + std::string(digits - number.size(), ' ') + number + " ";
        std::string row =
            fit(left, left_width, true) + std::string(COLUMN_GAP) + fit(right, right_width, false);
        if (i != first) {
            out += std::string(indent) + gutter + row + "\n";
            continue;
        }
        out += std::string(indent) + Paint(colour, Colour::YELLOW, gutter + row) + "\n";
        std::string under = std::string(indent) + gutter_blank + "  ";
        std::string strings = string_difference(input, i);
        if (!strings.empty()) out += under + strings + "\n";
        Place source = place_of(input.compiled, i, input.source);
        Place bytecode = place_of(input.assembled, i, input.bytecode);
        size_t width = std::max(number_width(source), number_width(bytecode));
        out += snippet(source, input.source, under, "source   ", "#source", width, colour);
        out += snippet(bytecode, input.bytecode, under, "bytecode ", "#bytecode", width, colour);
    }
    if (escaped) out += std::string(indent) + std::string(ESCAPE_NOTE) + "\n";
    return out;
}
