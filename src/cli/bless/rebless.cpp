#include "cli/bless/rebless.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "cli/bless/edits.h"
#include "cli/bless/layout.h"
#include "cli/bless/recheck.h"
#include "cli/model/chars.h"
#include "cli/model/pipeline.h"
#include "cli/view/labels.h"
#include "velk/common/float_text.h"

namespace velk::cli {

namespace {

// ---------------------------------------------------------------------------
// The new program's statements
// ---------------------------------------------------------------------------

struct NewProgram {
    const Program *program;
    const std::vector<std::string> *names;  // by row
    const std::vector<int> *rows;           // the row of each instruction
    const std::vector<bool> *by_label;      // by instruction: its target is written as a label
};

// Instruction index as bytecode text, targets by their row's label.
bool statement_text(const NewProgram &p, int index, std::string *out)
{
    const DecodedInstr instr = Program_At(*p.program, index);
    *out = Executable_GetOpcodeName(instr.opcode);
    for (int k = 0; k < instr.count; k++) {
        *out += k == 0 ? " " : ", ";
        const Operand &op = instr.ops[k];
        if (k == 0 && instr.target_inside && (*p.by_label)[static_cast<size_t>(index)]) {
            *out += (*p.names)[(*p.rows)[instr.target]];
        } else if (k == 0 && instr.target_inside) {
            *out += std::to_string(instr.target);
        } else if (op.type == OPTP_INT) {
            if (op.as_int < 0) return false;
            *out += std::to_string(op.as_int);
        } else if (op.type == OPTP_FLOAT) {
            char text[FLOAT_TEXT_MAX];
            if (!Float_FindAssemblerText(op.as_float, text, sizeof text)) return false;
            *out += text;
        } else {
            if (strchr(op.as_string, '"') != nullptr) return false;
            *out += '"' + std::string(op.as_string) + '"';
        }
    }
    return true;
}

// Collects the edits of the rewrite in row order.
struct Rewrite {
    const Layout &l;
    const std::vector<BytecodeStatement> &st;
    NewProgram p;
    const std::vector<AlignRow> &rows;
    const Program &old_program;
    size_t source_offset;       // of the #source section, which new spans are in
    std::vector<int> old_rows;  // the row of each old instruction
    std::vector<bool> used;     // rows that a jump of the old program names
    std::vector<TextEdit> edits;
    bool ok = true;
    // For each statement, the nearest one at or before it, and at or after
    // it, that starts its line without a label (-1: none).
    std::vector<int> plain_before;
    std::vector<int> plain_after;
    // The author's lines follow the source: a new line where the source
    // line changes, none within one (set by find_source_layout).
    bool follow_source = false;

    void find_plain_statements()
    {
        int count = static_cast<int>(st.size());
        plain_before.assign(st.size(), -1);
        plain_after.assign(st.size(), -1);
        auto plain = [&](int k) {
            return st[k].label_length == 0 && Layout_FirstOnLine(l, st[k].opcode);
        };
        for (int k = 0, last = -1; k < count; k++) {
            if (plain(k)) last = k;
            plain_before[k] = last;
        }
        for (int k = count - 1, last = -1; k >= 0; k--) {
            if (plain(k)) last = k;
            plain_after[k] = last;
        }
    }

    // The indentation of instructions near statement k: that of the nearest
    // statement that starts its line without a label, the later one of two
    // as near.
    std::string indent_near(int k)
    {
        int before = plain_before[k];
        int after = plain_after[k];
        int nearest = after;
        if (before >= 0 && (after < 0 || k - before < after - k)) nearest = before;
        return nearest < 0 ? "" : Layout_IndentOf(l, st[nearest].opcode);
    }

    // The row's instruction as one statement with its label, if it needs
    // one, for a line of its own in indent, or (inline) inside a line.
    std::string inserted(size_t row, const std::string &indent, bool inline_text)
    {
        std::string body;
        if (!statement_text(p, rows[row].new_index, &body)) ok = false;
        const std::string &name = (*p.names)[row];
        if (inline_text) return (name.empty() ? "" : name + ": ") + body + ";";
        if (name.empty()) return indent + body + ";";
        return Layout_LabelText(l, name, indent) + body + ";";
    }

    // The source line that the row's new instruction came from; -1: none.
    long source_line(size_t row) const
    {
        int offset, length;
        Program_Span(*p.program, rows[row].new_index, &offset, &length);
        if (offset < 0) return -1;
        size_t at = source_offset + static_cast<size_t>(offset);
        return static_cast<long>(LineIndex_LineOf(*l.lines, at));
    }

    // The source line of old statement k's new instruction; -1: none.
    long old_source(int k) const
    {
        if (k < 0 || k >= static_cast<int>(st.size())) return -1;
        size_t row = static_cast<size_t>(old_rows[k]);
        return rows[row].new_index < 0 ? -1 : source_line(row);
    }

    // Whether the author, writing several statements per line, starts a
    // line at most changes of the source line and within few source lines.
    void find_source_layout()
    {
        int changes = 0, broken_changes = 0, stays = 0, broken_stays = 0;
        for (int k = 0; k + 1 < static_cast<int>(st.size()); k++) {
            long from = old_source(k), to = old_source(k + 1);
            if (from < 0 || to < 0) continue;
            bool broken = st[k].line != st[k + 1].line;
            (from != to ? changes : stays)++;
            (from != to ? broken_changes : broken_stays) += broken ? 1 : 0;
        }
        follow_source = l.several_per_line && changes > 0 && 2 * broken_changes > changes &&
                        (stays == 0 || 2 * broken_stays < stays);
    }

    // The rows between statements k and k + 1 where the author's lines
    // follow the source: a row of the source line before it goes on that
    // line, a row of the source line after it on that one, and the rest on
    // lines of their own, one a source line. Inside a line, a row starts a
    // line where its source line is another than the one before it.
    void insert_by_source(int k, const std::vector<size_t> &group)
    {
        int next = k + 1 < static_cast<int>(st.size()) ? k + 1 : -1;
        long before = old_source(k), after = old_source(next);
        std::string indent = indent_near(k < 0 ? 0 : k);
        if (k >= 0 && next >= 0 && st[k].line == st[next].line) {
            // Within a line: a line break wherever the source line changes.
            std::string text;
            long current = before;
            for (size_t row : group) {
                long from = source_line(row);
                bool same = from < 0 || current < 0 || from == current;
                text +=
                    same ? " " + inserted(row, "", true) : l.newline + inserted(row, indent, false);
                current = from < 0 ? current : from;
            }
            // The rest of the author's line follows the last row.
            edits.push_back({st[k].end, 0, text});
            return;
        }
        size_t first = 0, last = group.size();
        while (k >= 0 && first < last && before >= 0 && source_line(group[first]) == before)
            first++;
        bool joins = next >= 0 && st[next].label_length == 0 && (*p.names)[old_rows[next]].empty();
        while (joins && last > first && after >= 0 && source_line(group[last - 1]) == after) last--;
        if (first > 0) {
            std::string text;
            for (size_t i = 0; i < first; i++) text += " " + inserted(group[i], "", true);
            edits.push_back({st[k].end, 0, text});
        }
        std::vector<size_t> middle(group.begin() + static_cast<long>(first),
                                   group.begin() + static_cast<long>(last));
        if (!middle.empty()) {
            bool at_end = false;
            size_t pos =
                k < 0 ? Layout_LineStart(l, st[0].start) : Layout_RestOfLine(l, st[k].end, &at_end);
            std::string text;
            for (const std::string &line : lines_of(middle, indent))
                text += at_end ? l.newline + line : line + l.newline;
            edits.push_back({at_end ? st[k].end : pos, 0, text});
        }
        if (last < group.size()) {
            std::string text;
            for (size_t i = last; i < group.size(); i++) text += inserted(group[i], "", true) + " ";
            edits.push_back({st[next].start, 0, text});
        }
    }

    // The lines of new statements that the rows make, in indent: one per
    // instruction, or, where the author writes several statements on a line,
    // one per line of the source they came from.
    std::vector<std::string> lines_of(const std::vector<size_t> &group, const std::string &indent)
    {
        std::vector<std::string> lines;
        long current = -1;
        for (size_t row : group) {
            long from = source_line(row);
            if (l.several_per_line && !lines.empty() && from >= 0 && from == current)
                lines.back() += " " + inserted(row, "", true);
            else
                lines.push_back(inserted(row, indent, false));
            current = from;
        }
        return lines;
    }

    // The rows between two old statements (after statement k; -1: before the first).
    void insert_group(int k, const std::vector<size_t> &group, bool k_deleted, size_t k_cut_end)
    {
        if (group.empty()) return;
        std::string text;
        if (follow_source && !k_deleted && (k >= 0 || Layout_FirstOnLine(l, st[0].start))) {
            if (k >= 0 && st[k].end == st[k].body_end) edits.push_back({st[k].end, 0, ";"});
            insert_by_source(k, group);
            return;
        }
        if (k < 0) {
            const BytecodeStatement &first = st[0];
            if (Layout_FirstOnLine(l, first.start)) {
                for (const std::string &line : lines_of(group, indent_near(0)))
                    text += line + l.newline;
                edits.push_back({Layout_LineStart(l, first.start), 0, text});
            } else {
                for (size_t row : group) text += inserted(row, "", true) + " ";
                edits.push_back({first.start, 0, text});
            }
            return;
        }
        const BytecodeStatement &s = st[k];
        // Only the last statement may lack its ";", and now it is not last.
        if (!k_deleted && s.end == s.body_end) edits.push_back({s.end, 0, ";"});
        std::string indent = indent_near(k);
        bool at_end;
        size_t line_end = Layout_RestOfLine(l, s.end, &at_end);
        if (line_end != std::string::npos && !at_end) {
            for (const std::string &line : lines_of(group, indent)) text += line + l.newline;
            edits.push_back({line_end, 0, text});
        } else if (at_end) {
            for (const std::string &line : lines_of(group, indent)) text += l.newline + line;
            edits.push_back({k_deleted ? k_cut_end : s.end, 0, text});
        } else {
            for (size_t row : group) text += " " + inserted(row, "", true);
            edits.push_back({k_deleted ? k_cut_end : s.end, 0, text});
        }
    }

    // Removes statement k; returns where the removed text ends.
    size_t remove(int k)
    {
        const BytecodeStatement &s = st[k];
        bool at_end;
        size_t line_end = Layout_RestOfLine(l, s.end, &at_end);
        if (Layout_FirstOnLine(l, s.start) && line_end != std::string::npos && !at_end) {
            size_t from = Layout_LineStart(l, s.start);
            edits.push_back({from, line_end - from, ""});
            return line_end;
        }
        size_t to = s.end;
        while (to < l.len && Char_IsBlank(l.text[to])) to++;
        if (at_end) to = s.end;  // the blanks before the next directive stay
        edits.push_back({s.start, to - s.start, ""});
        return to;
    }

    // The label of the kept statement of row made the row's new name: added,
    // renamed, or removed when the bless leaves it unused.
    void relabel(size_t row)
    {
        const BytecodeStatement &s = st[rows[row].old_index];
        const std::string &name = (*p.names)[row];
        std::string_view author(l.text + s.label_start, s.label_length);
        if (author == name) return;
        size_t from = Layout_LineStart(l, s.opcode);
        bool first = Layout_FirstOnLine(l, s.start);
        if (s.label_length == 0) {
            if (!Layout_FirstOnLine(l, s.opcode))
                edits.push_back({s.opcode, 0, name + ": "});
            else if (l.label_own_line)
                edits.push_back({from, 0, Layout_LabelText(l, name, "")});
            else  // the label takes the place of the indentation, as the author's do
                edits.push_back({from, s.opcode - from,
                                 Layout_LabelText(l, name, Layout_IndentOf(l, s.opcode))});
            return;
        }
        if (name.empty() && !used[row]) return;  // an author's label no jump named stays
        bool same_line = Layout_LineStart(l, s.start) == from;
        if (!name.empty() && (!same_line || !first)) {
            edits.push_back({s.label_start, s.label_length, name});
        } else if (!name.empty()) {
            edits.push_back({Layout_LineStart(l, s.start), s.opcode - Layout_LineStart(l, s.start),
                             Layout_LabelText(l, name, indent_near(rows[row].old_index))});
        } else if (!same_line && first) {
            edits.push_back(
                {Layout_LineStart(l, s.start), from - Layout_LineStart(l, s.start), ""});
        } else if (first) {
            size_t start = Layout_LineStart(l, s.start);
            edits.push_back({start, s.opcode - start, indent_near(rows[row].old_index)});
        } else {
            edits.push_back({s.start, s.opcode - s.start, ""});
        }
    }

    void keep_or_change(size_t row)
    {
        const AlignRow &r = rows[row];
        const BytecodeStatement &s = st[r.old_index];
        relabel(row);
        const InstrHead instr = Program_Head(*p.program, r.new_index);
        bool rewrite = !r.same;
        if (r.same && instr.target_inside) {
            // A target written as an index is right where the index did not
            // move; a label, where its name still names the target's row.
            const InstrHead was = Program_Head(old_program, r.old_index);
            if (s.target_is_index)
                rewrite =
                    (*p.by_label)[static_cast<size_t>(r.new_index)] || was.target != instr.target;
            else
                rewrite = !(*p.by_label)[static_cast<size_t>(r.new_index)] ||
                          Labels_Author(rows, static_cast<size_t>(old_rows[was.target]),
                                        std::string_view(l.text, l.len),
                                        st) != (*p.names)[(*p.rows)[instr.target]];
        }
        if (!rewrite) return;
        std::string body;
        if (!statement_text(p, r.new_index, &body)) ok = false;
        edits.push_back({s.opcode, s.body_end - s.opcode, body});
    }

    void run()
    {
        find_plain_statements();
        find_source_layout();
        std::vector<size_t> group;
        int last = -1;
        bool last_deleted = false;
        size_t last_cut_end = 0;
        for (size_t row = 0; row < rows.size(); row++) {
            const AlignRow &r = rows[row];
            if (r.old_index < 0) {
                group.push_back(row);
                continue;
            }
            insert_group(last, group, last_deleted, last_cut_end);
            group.clear();
            last = r.old_index;
            last_deleted = r.new_index < 0;
            if (last_deleted)
                last_cut_end = remove(r.old_index);
            else
                keep_or_change(row);
        }
        insert_group(last, group, last_deleted, last_cut_end);
    }
};

}  // namespace

std::vector<BytecodeStatement> Rebless_Statements(const char *text, size_t offset,
                                                  Executable *assembled)
{
    LineIndex lines = LineIndex_Of(std::string_view(text, strlen(text)));
    return Bytecode_Statements(lines, offset, Program_Decode(assembled));
}

namespace {

// Rebless_Rewrite up to its check.
bool rewrite_in_place(const CaseModel &model, const Program &new_program, std::string *out)
{
    if (model.sections.bytecode_length == 0 || model.assembled.exe == nullptr ||
        model.statements.size() != static_cast<size_t>(Program_Size(model.assembled)) ||
        model.statements.empty())
        return false;
    std::vector<AlignRow> rows = Align_Programs(model.assembled, new_program);
    Layout layout = Layout_Of(model);
    std::vector<bool> by_label;
    std::vector<std::string> names =
        Labels_OfBless(rows, model.assembled, new_program, model.text, model.statements, &by_label);
    std::vector<int> new_rows = Align_RowsOf(rows, false, Program_Size(new_program));
    Rewrite rewrite = {layout,
                       model.statements,
                       {&new_program, &names, &new_rows, &by_label},
                       rows,
                       model.assembled,
                       model.sections.source_offset,
                       Align_RowsOf(rows, true, Program_Size(model.assembled)),
                       std::vector<bool>(rows.size(), false),
                       {},
                       true,
                       {},
                       {},
                       false};
    for (int i = 0; i < Program_Size(model.assembled); i++) {
        const InstrHead instr = Program_Head(model.assembled, i);
        if (instr.target_inside) rewrite.used[rewrite.old_rows[instr.target]] = true;
    }
    rewrite.run();
    return rewrite.ok &&
           Edits_Apply(model.text.data(), model.text.size(), std::move(rewrite.edits), out);
}

}  // namespace

bool Rebless_Edit(const CaseModel &model, const Program &new_program, std::string *out)
{
    return rewrite_in_place(model, new_program, out);
}

bool Rebless_Check(const std::string &text, std::string_view old_text,
                   const TestCaseSections &sections, Executable *exe)
{
    return Recheck_SplitsTo(text, old_text.data(), sections, exe);
}

bool Rebless_Rewrite(const CaseModel &model, const Program &new_program, std::string *out)
{
    // The check assembles the whole new section; the alignment and the
    // labels of the rewrite are let go before it, which on a very large
    // case is a quarter of the peak.
    return Rebless_Edit(model, new_program, out) &&
           Rebless_Check(*out, model.text, model.sections, new_program.exe);
}

bool Rebless_Text(const char *text, size_t len, const TestCaseSections &sections,
                  const std::string &listing, std::string *out)
{
    if (sections.bytecode_length == 0) return false;
    Executable *old_exe =
        Recheck_Assemble(text + sections.bytecode_offset, sections.bytecode_length);
    if (old_exe == nullptr) return false;
    Executable *new_exe = Recheck_Assemble(listing.data(), listing.size());
    bool done = false;
    if (new_exe != nullptr) {
        CaseModel model;
        CaseModel_Build(std::string_view(text, len), sections, nullptr, old_exe, &model);
        done = Rebless_Rewrite(model, Program_Decode(new_exe), out);
        Executable_Free(new_exe);
    }
    Executable_Free(old_exe);
    return done;
}

}  // namespace velk::cli
