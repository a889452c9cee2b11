#include "cli/view/diff.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/term/style.h"
#include "cli/model/textpos.h"
#include "cli/view/rows.h"

namespace velk::cli {

namespace {

// Space between the two columns.
constexpr std::string_view COLUMN_GAP = "   ";
// Bytecode strings have no escapes: a user who copies an escape from the
// view into a #bytecode section gets the backslash, not the byte.
constexpr std::string_view ESCAPE_NOTE =
    "note: in the strings above, \\n, \\r, \\t, \\\", \\\\ and \\xNN stand for one byte each; "
    "#bytecode has no escapes";

// text cut to width, its end replaced by "..." when it was longer; with pad,
// filled with blanks up to width when it was shorter.
std::string fit(const std::string &text, size_t width, bool pad)
{
    if (text.size() <= width) return pad ? text + std::string(width - text.size(), ' ') : text;
    return text.substr(0, width - 3) + "...";
}

// Where instruction index of a program came from, within its section.
struct Place {
    bool known = false;   // the program has an instruction there, with a span
    bool at_end = false;  // the span starts at or past the end of the section
    size_t offset = 0;    // within the file
    size_t length = 0;
    int line = 0;
};

Place place_of(const Program &program, int index, const SpanText &where)
{
    Place place;
    const DecodedInstr instr = Program_At(program, index);
    if (instr.offset < 0 || instr.length < 0 || where.lines == nullptr) return place;
    place.known = true;
    place.offset = where.base + static_cast<size_t>(instr.offset);
    place.length = static_cast<size_t>(instr.length);
    place.at_end = place.offset >= where.end;
    if (!place.at_end) place.line = TextPos_At(*where.lines, place.offset).line;
    return place;
}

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
    return TextPos_Snippet(*where.lines, place.offset, place.length, indent, label, colour, width);
}

// One byte of a string for the line that names a difference, or the end.
std::string quoted_byte(const char *text, size_t at)
{
    if (text[at] == 0) return "end of string";
    return Printable_Quoted(std::string_view(text + at, 1));
}

// "strings differ at byte N (...)" for the first string operand that differs
// between the compiled instruction at ci and the expected one at ei, or
// nothing.
std::string string_difference(const DiffInput &input, int ci, int ei)
{
    const DecodedInstr ia = Program_At(*input.compiled, ci);
    const DecodedInstr ib = Program_At(*input.assembled, ei);
    if (ia.opcode != ib.opcode || ia.count != ib.count) return "";
    const Operand *a = ia.ops;
    const Operand *b = ib.ops;
    for (int k = 0; k < ia.count; k++) {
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

// What a label marked in the expected column means.
constexpr std::string_view UNWRITTEN_NOTE =
    "note: a label marked * in the expected column is not written on that instruction in #bytecode";

// Whether the expected side of the row shows a marked label, on the row or
// as its target.
bool shows_unwritten(const DiffInput &input, const DiffRows &a, size_t row)
{
    int index = a.rows[row].old_index;
    if (index < 0) return false;
    if (a.unwritten[row] != 0) return true;
    const DecodedInstr instr = Program_At(*input.assembled, index);
    return instr.has_target && instr.target_inside &&
           a.unwritten[static_cast<size_t>(a.expected_rows[static_cast<size_t>(instr.target)])] !=
               0;
}

std::string row_text(const DiffInput &input, const DiffRows &a, size_t row, bool compiled,
                     bool *escaped)
{
    int index = compiled ? a.rows[row].new_index : a.rows[row].old_index;
    if (index < 0) return "";
    const Program &program = compiled ? *input.compiled : *input.assembled;
    std::string name = DiffRows_Name(a, row, compiled);
    std::string label = name.empty() ? "" : name + ": ";
    return label + DiffRows_Instruction(program, index, a, compiled, true, escaped);
}

// The first and one-past-last row of every hunk: the differing rows with
// DIFF_CONTEXT rows around them, hunks that touch merged.
std::vector<std::pair<size_t, size_t>> hunks_of(const std::vector<AlignRow> &rows)
{
    std::vector<std::pair<size_t, size_t>> hunks;
    for (size_t r = 0; r < rows.size(); r++) {
        if (rows[r].same) continue;
        size_t from = r > static_cast<size_t>(DIFF_CONTEXT) ? r - DIFF_CONTEXT : 0;
        size_t to = std::min(rows.size(), r + DIFF_CONTEXT + 1);
        if (!hunks.empty() && from <= hunks.back().second)
            hunks.back().second = to;
        else
            hunks.push_back({from, to});
    }
    return hunks;
}

bool same_operand(const Operand &a, const Operand &b)
{
    if (a.type != b.type) return false;
    if (a.type == OPTP_INT) return a.as_int == b.as_int;
    if (a.type == OPTP_FLOAT) return a.as_float == b.as_float;
    return a.type != OPTP_STRING || strcmp(a.as_string, b.as_string) == 0;
}

// The index the comparison's line names: the first at which the two
// programs differ instruction by instruction; -1 when one ends first.
int headline_index(const DiffInput &input)
{
    int size = std::min(Program_Size(*input.compiled), Program_Size(*input.assembled));
    for (int i = 0; i < size; i++) {
        const DecodedInstr a = Program_At(*input.compiled, i);
        const DecodedInstr b = Program_At(*input.assembled, i);
        if (a.opcode != b.opcode || a.count != b.count) return i;
        for (int k = 0; k < a.count; k++)
            if (!same_operand(a.ops[k], b.ops[k])) return i;
    }
    return -1;
}

// The row of the headline's index when no shown hunk holds it: there both
// programs agree once targets are followed through the alignment, so only
// the index of its target differs, moved by the rows after it. -1 when the
// view shows it.
long unshown_headline_row(const DiffInput &input, const DiffRows &a,
                          const std::vector<std::pair<size_t, size_t>> &hunks, size_t shown)
{
    int index = headline_index(input);
    if (index < 0) return -1;
    size_t row = static_cast<size_t>(a.compiled_rows[static_cast<size_t>(index)]);
    for (size_t h = 0; h < shown; h++)
        if (row >= hunks[h].first && row < hunks[h].second) return -1;
    return a.rows[row].same ? static_cast<long>(row) : -1;
}

// The file line of a place: its own, or for one past the end of its
// section the section's last line; 0 when it has none.
long line_of(const Place &place, const SpanText &where)
{
    if (!place.known) return 0;
    if (!place.at_end) return place.line;
    return where.end > where.base ? TextPos_At(*where.lines, where.end - 1).line : 0;
}

}  // namespace

DiffInput Diff_InputOf(const CaseModel &model, std::string_view log)
{
    const TestCaseSections &s = model.sections;
    size_t size = model.text.size();
    size_t source_end = std::min(s.source_offset + s.source_length, size);
    size_t bytecode_end = std::min(s.bytecode_offset + s.bytecode_length, size);
    return DiffInput{&model.compiled,
                     &model.assembled,
                     log,
                     SpanText{&model.lines, s.source_offset, source_end},
                     SpanText{&model.lines, s.bytecode_offset, bytecode_end},
                     &model.statements};
}

std::string Diff_Headline(const DiffInput &input)
{
    for (int i = 0;; i++) {
        bool more_a = i < Program_Size(*input.compiled);
        bool more_b = i < Program_Size(*input.assembled);
        if (more_a != more_b) return "Executables have different sizes";
        if (!more_a) return std::string(input.log);
        const DecodedInstr ia = Program_At(*input.compiled, i);
        const DecodedInstr ib = Program_At(*input.assembled, i);
        int oa = ia.opcode, ob = ib.opcode, ca = ia.count;
        const Operand *a = ia.ops;
        const Operand *b = ib.ops;
        std::string at = std::to_string(i);
        if (oa != ob)
            return "Instructions at index " + at + " have different opcodes (\"" +
                   Executable_GetOpcodeName(oa) + "\" != \"" + Executable_GetOpcodeName(ob) + "\")";
        for (int k = 0; k < ca; k++) {
            std::string x, y, kind;
            bool has_text;
            if (a[k].type == OPTP_INT && a[k].as_int != b[k].as_int) {
                kind = "integer";
                x = std::to_string(a[k].as_int);
                y = std::to_string(b[k].as_int);
            } else if (a[k].type == OPTP_FLOAT && !(a[k].as_float == b[k].as_float)) {
                kind = "floating";
                x = DiffRows_FloatText(a[k].as_float, &has_text);
                y = DiffRows_FloatText(b[k].as_float, &has_text);
            } else if (a[k].type == OPTP_STRING && strcmp(a[k].as_string, b[k].as_string) != 0) {
                kind = "string";
                x = Printable_Quoted(a[k].as_string);
                y = Printable_Quoted(b[k].as_string);
            } else {
                continue;
            }
            return std::string(Executable_GetOpcodeName(oa)) + " Instructions (at index " + at +
                   ") have different " + kind + " operands (at index " + std::to_string(k) + ") (" +
                   x + " != " + y + ")";
        }
    }
}

long Diff_FirstLine(const DiffInput &input)
{
    std::vector<AlignRow> rows = Align_Programs(*input.assembled, *input.compiled);
    for (const AlignRow &row : rows) {
        if (row.same) continue;
        long line = 0;
        if (row.new_index >= 0)
            line = line_of(place_of(*input.compiled, row.new_index, input.source), input.source);
        if (line == 0 && row.old_index >= 0)
            line =
                line_of(place_of(*input.assembled, row.old_index, input.bytecode), input.bytecode);
        return line;
    }
    return 0;
}

std::string Diff_Render(const DiffInput &input, bool colour, std::string_view indent)
{
    DiffRows a = DiffRows_Of(input);
    DiffRows_MarkUnwritten(&a);
    std::vector<std::pair<size_t, size_t>> hunks = hunks_of(a.rows);
    size_t shown = std::min(hunks.size(), static_cast<size_t>(DIFF_HUNK_MAX));

    // Column widths and index digits over every shown row.
    size_t left_width = DIFF_LEFT_HEADING.size(), right_width = DIFF_RIGHT_HEADING.size();
    int largest = 0;
    bool escaped = false;
    for (size_t h = 0; h < shown; h++) {
        for (size_t r = hunks[h].first; r < hunks[h].second; r++) {
            left_width = std::max(left_width, row_text(input, a, r, true, &escaped).size());
            right_width = std::max(right_width, row_text(input, a, r, false, &escaped).size());
            largest = std::max({largest, a.rows[r].old_index, a.rows[r].new_index});
        }
    }
    left_width = std::min(left_width, static_cast<size_t>(DIFF_COLUMN_MAX));
    right_width = std::min(right_width, static_cast<size_t>(DIFF_COLUMN_MAX));
    size_t digits = std::to_string(largest).size();
    auto number = [&](int index) {
        std::string text = index < 0 ? "" : std::to_string(index);
        return std::string(digits - text.size(), ' ') + text;
    };

    std::string out;
    long headline_row = unshown_headline_row(input, a, hunks, shown);
    if (headline_row >= 0) {
        const AlignRow &row = a.rows[static_cast<size_t>(headline_row)];
        bool ignored = false;
        out += std::string(indent) + "index " + std::to_string(row.new_index) + " above: " +
               Printable(row_text(input, a, static_cast<size_t>(headline_row), true, &ignored)) +
               " in both programs; only its target's index differs, moved by the rows below\n";
    }
    std::string gutter_blank(2 + 2 * (digits + 1), ' ');
    out += std::string(indent) + gutter_blank +
           Paint(colour, Colour::BOLD, fit(std::string(DIFF_LEFT_HEADING), left_width, true)) +
           std::string(COLUMN_GAP) + Paint(colour, Colour::BOLD, DIFF_RIGHT_HEADING) + "\n";
    std::string under = std::string(indent) + gutter_blank + "  ";
    int rows_left = DIFF_ROW_MAX;
    bool unwritten = false;
    size_t cut_at = a.rows.size();  // the first differing row not shown
    for (size_t h = 0; h < shown && cut_at == a.rows.size(); h++) {
        if (h > 0) out += std::string(indent) + "  ...\n";
        bool explained = false;
        for (size_t r = hunks[h].first; r < hunks[h].second; r++) {
            const AlignRow &row = a.rows[r];
            if (!row.same && rows_left-- == 0) {
                cut_at = r;
                break;
            }
            unwritten = unwritten || shows_unwritten(input, a, r);
            std::string left = row_text(input, a, r, true, &escaped);
            std::string right = row_text(input, a, r, false, &escaped);
            char mark = row.same ? ' ' : row.old_index < 0 ? '+' : row.new_index < 0 ? '-' : '>';
            std::string gutter = std::string(1, mark) + " " + number(row.new_index) + " " +
                                 number(row.old_index) + " ";
            std::string line = gutter + fit(left, left_width, true) + std::string(COLUMN_GAP) +
                               fit(right, right_width, false);
            while (!line.empty() && line.back() == ' ') line.pop_back();
            if (row.same) {
                out += std::string(indent) + line + "\n";
                continue;
            }
            out += std::string(indent) + Paint(colour, Colour::YELLOW, line) + "\n";
            if (explained) continue;
            explained = true;
            if (row.old_index >= 0 && row.new_index >= 0) {
                std::string strings = string_difference(input, row.new_index, row.old_index);
                if (!strings.empty()) out += under + strings + "\n";
            }
            Place source, bytecode;
            if (row.new_index >= 0) source = place_of(*input.compiled, row.new_index, input.source);
            if (row.old_index >= 0)
                bytecode = place_of(*input.assembled, row.old_index, input.bytecode);
            size_t width = std::max(number_width(source), number_width(bytecode));
            out += snippet(source, input.source, under, "source   ", "#source", width, colour);
            out +=
                snippet(bytecode, input.bytecode, under, "bytecode ", "#bytecode", width, colour);
        }
    }
    if (cut_at < a.rows.size()) {
        size_t more = 0;
        for (size_t r = cut_at; r < a.rows.size(); r++) more += a.rows[r].same ? 0 : 1;
        out += std::string(indent) + "  ... and " + std::to_string(more) + " more differing " +
               (more == 1 ? "row" : "rows") + " (--diff=unified shows them all)\n";
    } else if (hunks.size() > shown) {
        size_t more = hunks.size() - shown;
        out += std::string(indent) + "  ... and " + std::to_string(more) + " more differing " +
               (more == 1 ? "hunk" : "hunks") + " (--diff=unified shows them all)\n";
    }
    if (escaped) out += std::string(indent) + std::string(ESCAPE_NOTE) + "\n";
    if (unwritten) out += std::string(indent) + std::string(UNWRITTEN_NOTE) + "\n";
    return out;
}

}  // namespace velk::cli
