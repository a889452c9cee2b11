#include "cli/bless/rebless.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

#include "cli/model/chars.h"
#include "cli/model/pipeline.h"
#include "common/float_text.h"

namespace velk::cli {

namespace {

// The program that the len bytes at text assemble to, with its spans; null
// when they do not assemble.
Executable *assemble_text(const char *text, size_t len)
{
    Error error;
    Error_Init(&error);
    Source *source = Source_FromString(BYTECODE_SECTION_NAME, text, static_cast<int>(len), &error);
    Error_Free(&error);
    if (source == nullptr) return nullptr;
    StageFailure failure;
    Executable *exe = Pipeline_Assemble(source, &failure);
    Source_Free(source);
    return exe;
}

// ---------------------------------------------------------------------------
// The author's layout
// ---------------------------------------------------------------------------

struct Layout {
    const char *text;
    size_t len;
    const LineIndex *lines;
    std::string newline;       // "\r\n", "\r" or "\n", as the file breaks lines
    bool label_own_line;       // labels stand on lines of their own
    std::string label_indent;  // before such a label
};

size_t line_start(const Layout &l, size_t pos)
{
    return LineIndex_Start(*l.lines, LineIndex_LineOf(*l.lines, pos));
}

std::string indent_of(const Layout &l, size_t pos)
{
    size_t start = line_start(l, pos);
    size_t end = start;
    while (end < l.len && Char_IsBlank(l.text[end])) end++;
    return std::string(l.text + start, end - start);
}

bool first_on_line(const Layout &l, size_t pos)
{
    size_t start = line_start(l, pos);
    while (pos > start && Char_IsBlank(l.text[pos - 1])) pos--;
    return pos == start;
}

// Where the line of pos ends, past its line break, when only blanks follow
// pos on it; *at_end when the text ends first. npos when more text follows.
size_t rest_of_line(const Layout &l, size_t pos, bool *at_end)
{
    *at_end = false;
    while (pos < l.len && Char_IsBlank(l.text[pos])) pos++;
    if (pos == l.len || l.text[pos] == '#') {
        // A directive glued to the last statement ends its line too.
        *at_end = true;
        return pos;
    }
    if (l.text[pos] == '\r') return pos + 1 < l.len && l.text[pos + 1] == '\n' ? pos + 2 : pos + 1;
    if (l.text[pos] == '\n') return pos + 1;
    return std::string::npos;
}

// The file's line break: the first after from outside the section's
// strings (whose line feeds are bytes of the strings), or the file's first.
std::string newline_of(const char *text, size_t len, size_t from, size_t section,
                       size_t section_end)
{
    bool in_string = false;
    for (size_t i = from; i < len; i++) {
        if (text[i] == '"' && i >= section && i < section_end) in_string = !in_string;
        if (in_string) continue;
        if (text[i] == '\n') return "\n";
        if (text[i] == '\r') return i + 1 < len && text[i + 1] == '\n' ? "\r\n" : "\r";
    }
    for (size_t i = 0; i < len; i++) {
        if (text[i] == '\n') return "\n";
        if (text[i] == '\r') return i + 1 < len && text[i + 1] == '\n' ? "\r\n" : "\r";
    }
    return "\n";
}

Layout layout_of(const CaseModel &model)
{
    const char *text = model.text.data();
    size_t len = model.text.size();
    const TestCaseSections &sections = model.sections;
    size_t section = sections.bytecode_offset;
    size_t keyword_end = section;
    while (keyword_end > 0 && Char_IsSpace(text[keyword_end - 1])) keyword_end--;
    Layout l = {text,
                len,
                &model.lines,
                newline_of(text, len, keyword_end, section, section + sections.bytecode_length),
                true,
                ""};
    for (const BytecodeStatement &s : model.statements) {
        if (s.label_length == 0) continue;
        l.label_own_line = false;
        for (size_t i = s.label_start; i < s.opcode; i++)
            if (text[i] == '\n' || text[i] == '\r') l.label_own_line = true;
        l.label_indent = indent_of(l, s.label_start);
        break;
    }
    return l;
}

// ---------------------------------------------------------------------------
// The new program's statements
// ---------------------------------------------------------------------------

struct NewProgram {
    const Program *program;
    const std::vector<std::string> *names;  // by row
    const std::vector<int> *rows;           // the row of each instruction
};

// Instruction index as bytecode text, targets by their row's label.
bool statement_text(const NewProgram &p, int index, std::string *out)
{
    const DecodedInstr instr = Program_At(*p.program, index);
    *out = Executable_GetOpcodeName(instr.opcode);
    for (int k = 0; k < instr.count; k++) {
        *out += k == 0 ? " " : ", ";
        const Operand &op = instr.ops[k];
        if (k == 0 && instr.target_inside) {
            *out += (*p.names)[(*p.rows)[instr.target]];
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

struct Edit {
    size_t pos;
    size_t len;  // bytes of the old text replaced
    std::string text;
};

// Collects the edits of the rewrite in row order.
struct Rewrite {
    const Layout &l;
    const std::vector<BytecodeStatement> &st;
    NewProgram p;
    const std::vector<AlignRow> &rows;
    std::vector<bool> targeted;  // rows that the new program names
    std::vector<Edit> edits;
    bool ok = true;
    // For each statement, the nearest one at or before it, and at or after
    // it, that starts its line without a label (-1: none).
    std::vector<int> plain_before;
    std::vector<int> plain_after;

    void find_plain_statements()
    {
        int count = static_cast<int>(st.size());
        plain_before.assign(st.size(), -1);
        plain_after.assign(st.size(), -1);
        auto plain = [&](int k) {
            return st[k].label_length == 0 && first_on_line(l, st[k].opcode);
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
        return nearest < 0 ? "" : indent_of(l, st[nearest].opcode);
    }

    std::string label_line(const std::string &name, const std::string &indent)
    {
        return l.label_own_line ? l.label_indent + name + ":" + l.newline : indent + name + ": ";
    }

    // The row's instruction as one statement with its label, if it needs
    // one, for a line of its own in indent, or (inline) inside a line.
    std::string inserted(size_t row, const std::string &indent, bool inline_text)
    {
        std::string body;
        if (!statement_text(p, rows[row].new_index, &body)) ok = false;
        const std::string &name = (*p.names)[row];
        std::string label;
        if (targeted[row]) label = inline_text ? name + ": " : label_line(name, indent);
        if (inline_text) return label + body + ";";
        if (l.label_own_line || !targeted[row]) return label + indent + body + ";";
        return label + body + ";";
    }

    // The rows between two old statements (after statement k; -1: before the first).
    void insert_group(int k, const std::vector<size_t> &group, bool k_deleted, size_t k_cut_end)
    {
        if (group.empty()) return;
        std::string text;
        if (k < 0) {
            const BytecodeStatement &first = st[0];
            if (first_on_line(l, first.start)) {
                std::string indent = indent_near(0);
                for (size_t row : group) text += inserted(row, indent, false) + l.newline;
                edits.push_back({line_start(l, first.start), 0, text});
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
        size_t line_end = rest_of_line(l, s.end, &at_end);
        if (line_end != std::string::npos && !at_end) {
            for (size_t row : group) text += inserted(row, indent, false) + l.newline;
            edits.push_back({line_end, 0, text});
        } else if (at_end) {
            for (size_t row : group) text += l.newline + inserted(row, indent, false);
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
        size_t line_end = rest_of_line(l, s.end, &at_end);
        if (first_on_line(l, s.start) && line_end != std::string::npos && !at_end) {
            size_t from = line_start(l, s.start);
            edits.push_back({from, line_end - from, ""});
            return line_end;
        }
        size_t to = s.end;
        while (to < l.len && Char_IsBlank(l.text[to])) to++;
        if (at_end) to = s.end;  // the blanks before the next directive stay
        edits.push_back({s.start, to - s.start, ""});
        return to;
    }

    void keep_or_change(size_t row)
    {
        const AlignRow &r = rows[row];
        const BytecodeStatement &s = st[r.old_index];
        if (targeted[row] && s.label_length == 0) {
            const std::string &name = (*p.names)[row];
            size_t from = line_start(l, s.opcode);
            if (!first_on_line(l, s.opcode))
                edits.push_back({s.opcode, 0, name + ": "});
            else if (l.label_own_line)
                edits.push_back({from, 0, l.label_indent + name + ":" + l.newline});
            else  // the label takes the place of the indentation, as the author's do
                edits.push_back({from, s.opcode - from, l.label_indent + name + ": "});
        }
        bool rewrite = !r.same;
        // A target written as an index is right only where the index did
        // not move; a label follows its instruction.
        if (r.same && Program_At(*p.program, r.new_index).target_inside)
            rewrite = s.target_is_index;
        if (!rewrite) return;
        std::string body;
        if (!statement_text(p, r.new_index, &body)) ok = false;
        edits.push_back({s.opcode, s.body_end - s.opcode, body});
    }

    void run()
    {
        find_plain_statements();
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

bool apply(const char *text, size_t len, std::vector<Edit> edits, std::string *out)
{
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit &a, const Edit &b) { return a.pos < b.pos; });
    out->clear();
    size_t cursor = 0;
    for (const Edit &e : edits) {
        if (e.pos < cursor || e.pos + e.len > len) return false;
        out->append(text + cursor, e.pos - cursor);
        *out += e.text;
        cursor = e.pos + e.len;
    }
    out->append(text + cursor, len - cursor);
    return true;
}

// Whether text splits into the old #source section and a #bytecode section
// that assembles to exe.
bool splits_to(const std::string &text, const char *old_text, const TestCaseSections &old,
               Executable *exe)
{
    Error error;
    Error_Init(&error);
    TestCaseSections sections;
    bool split = splitTestCaseText(text.data(), text.size(), &sections, &error);
    Error_Free(&error);
    if (!split || sections.source_length != old.source_length ||
        memcmp(text.data() + sections.source_offset, old_text + old.source_offset,
               old.source_length) != 0)
        return false;
    Executable *again =
        assemble_text(text.data() + sections.bytecode_offset, sections.bytecode_length);
    if (again == nullptr) return false;
    std::string log;
    bool same = Pipeline_Compare(exe, again, &log);
    Executable_Free(again);
    return same;
}

}  // namespace

std::vector<BytecodeStatement> Rebless_Statements(const char *text, size_t offset,
                                                  Executable *assembled)
{
    LineIndex lines = LineIndex_Of(std::string_view(text, strlen(text)));
    return Bytecode_Statements(lines, offset, Program_Decode(assembled));
}

std::vector<std::string> Rebless_RowLabels(const std::vector<AlignRow> &rows,
                                           const Program &old_program, const Program &new_program,
                                           std::string_view text,
                                           const std::vector<BytecodeStatement> &statements)
{
    std::vector<bool> named(rows.size(), false);
    for (int side = 0; side < 2; side++) {
        const Program &program = side == 0 ? old_program : new_program;
        std::vector<int> of = Align_RowsOf(rows, side == 0, Program_Size(program));
        for (int i = 0; i < Program_Size(program); i++) {
            const DecodedInstr instr = Program_At(program, i);
            if (instr.target_inside) named[of[instr.target]] = true;
        }
    }
    std::set<std::string_view> author;
    for (const BytecodeStatement &s : statements)
        if (s.label_length > 0) author.insert(text.substr(s.label_start, s.label_length));
    std::vector<std::string> names(rows.size());
    int next = 0;
    for (size_t r = 0; r < rows.size(); r++) {
        if (!named[r]) continue;
        int old_index = rows[r].old_index;
        if (old_index >= 0 && old_index < static_cast<int>(statements.size()) &&
            statements[old_index].label_length > 0) {
            const BytecodeStatement &s = statements[old_index];
            names[r] = text.substr(s.label_start, s.label_length);
            continue;
        }
        do names[r] = "L" + std::to_string(next++);
        while (author.count(names[r]) > 0);
    }
    return names;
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
    std::vector<std::string> names =
        Rebless_RowLabels(rows, model.assembled, new_program, model.text, model.statements);
    std::vector<int> new_rows = Align_RowsOf(rows, false, Program_Size(new_program));
    Layout layout = layout_of(model);
    Rewrite rewrite = {
        layout, model.statements, {&new_program, &names, &new_rows}, rows, {}, {}, true, {}, {}};
    rewrite.targeted.assign(rows.size(), false);
    for (int i = 0; i < Program_Size(new_program); i++) {
        const DecodedInstr instr = Program_At(new_program, i);
        if (instr.target_inside) rewrite.targeted[new_rows[instr.target]] = true;
    }
    rewrite.run();
    return rewrite.ok && apply(model.text.data(), model.text.size(), rewrite.edits, out);
}

}  // namespace

bool Rebless_Rewrite(const CaseModel &model, const Program &new_program, std::string *out)
{
    // The check assembles the whole new section; the alignment and the
    // labels of the rewrite are let go before it, which on a very large
    // case is a quarter of the peak.
    return rewrite_in_place(model, new_program, out) &&
           splits_to(*out, model.text.data(), model.sections, new_program.exe);
}

bool Rebless_Text(const char *text, size_t len, const TestCaseSections &sections,
                  const std::string &listing, std::string *out)
{
    if (sections.bytecode_length == 0) return false;
    Executable *old_exe = assemble_text(text + sections.bytecode_offset, sections.bytecode_length);
    if (old_exe == nullptr) return false;
    Executable *new_exe = assemble_text(listing.data(), listing.size());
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
