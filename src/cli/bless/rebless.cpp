#include "cli/bless/rebless.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

#include "cli/model/pipeline.h"
#include "velk/common/float_text.h"

using namespace velk;

namespace velk::cli {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

bool is_space(char c)
{
    return is_blank(c) || c == '\n' || c == '\r';
}

bool is_ident(char c)
{
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_target(int opcode)
{
    return Executable_IsTargetOperand(opcode, 0);
}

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
    std::string newline;       // "\r\n", "\r" or "\n", as the file breaks lines
    bool label_own_line;       // labels stand on lines of their own
    std::string label_indent;  // before such a label
};

size_t line_start(const Layout &l, size_t pos)
{
    while (pos > 0 && l.text[pos - 1] != '\n' && l.text[pos - 1] != '\r') pos--;
    return pos;
}

std::string indent_of(const Layout &l, size_t pos)
{
    size_t start = line_start(l, pos);
    size_t end = start;
    while (end < l.len && is_blank(l.text[end])) end++;
    return std::string(l.text + start, end - start);
}

bool first_on_line(const Layout &l, size_t pos)
{
    for (size_t i = line_start(l, pos); i < pos; i++)
        if (!is_blank(l.text[i])) return false;
    return true;
}

// Where the line of pos ends, past its line break, when only blanks follow
// pos on it; *at_end when the text ends first. npos when more text follows.
size_t rest_of_line(const Layout &l, size_t pos, bool *at_end)
{
    *at_end = false;
    while (pos < l.len && is_blank(l.text[pos])) pos++;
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

Layout layout_of(const char *text, size_t len, const TestCaseSections &sections,
                 const std::vector<BytecodeStatement> &statements)
{
    size_t section = sections.bytecode_offset;
    size_t keyword_end = section;
    while (keyword_end > 0 && is_space(text[keyword_end - 1])) keyword_end--;
    Layout l = {text, len,
                newline_of(text, len, keyword_end, section, section + sections.bytecode_length),
                true, ""};
    for (const BytecodeStatement &s : statements) {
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
    Executable *exe;
    const std::vector<std::string> *names;  // by row
    const std::vector<int> *rows;           // the row of each instruction
};

// Instruction index as bytecode text, targets by their row's label.
bool statement_text(const NewProgram &p, int index, std::string *out)
{
    int opcode;
    Operand ops[MAX_OPS];
    int count = MAX_OPS;
    if (!Executable_Fetch(p.exe, index, &opcode, ops, &count)) return false;
    *out = Executable_GetOpcodeName(opcode);
    for (int k = 0; k < count; k++) {
        *out += k == 0 ? " " : ", ";
        const Operand &op = ops[k];
        if (k == 0 && is_target(opcode) && op.as_int >= 0 && op.as_int < p.exe->bodyl) {
            *out += (*p.names)[(*p.rows)[op.as_int]];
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

    // The indentation of instructions near statement k: that of the nearest
    // statement that starts its line without a label.
    std::string indent_near(int k)
    {
        int count = static_cast<int>(st.size());
        for (int d = 0; d < count; d++) {
            for (int side : {k + d, k - d}) {
                if (side < 0 || side >= count) continue;
                if (st[side].label_length == 0 && first_on_line(l, st[side].opcode))
                    return indent_of(l, st[side].opcode);
            }
        }
        return "";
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
        while (to < l.len && is_blank(l.text[to])) to++;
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
        if (r.same) {
            // A target written as an index is right only where the index did
            // not move; a label follows its instruction.
            int opcode;
            Operand ops[MAX_OPS];
            int count = MAX_OPS;
            Executable_Fetch(p.exe, r.new_index, &opcode, ops, &count);
            if (is_target(opcode) && ops[0].as_int >= 0 && ops[0].as_int < p.exe->bodyl) {
                size_t at = s.opcode;
                while (at < s.body_end && is_ident(l.text[at])) at++;
                while (at < s.body_end && is_space(l.text[at])) at++;
                rewrite = at < s.body_end && l.text[at] >= '0' && l.text[at] <= '9';
            }
        }
        if (!rewrite) return;
        std::string body;
        if (!statement_text(p, r.new_index, &body)) ok = false;
        edits.push_back({s.opcode, s.body_end - s.opcode, body});
    }

    void run()
    {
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
    std::vector<BytecodeStatement> out;
    for (int i = 0; i < assembled->bodyl; i++) {
        int at = Executable_GetInstrOffset(assembled, i);
        int length = Executable_GetInstrLength(assembled, i);
        if (at < 0 || length < 0) return {};
        BytecodeStatement s = {};
        s.opcode = offset + static_cast<size_t>(at);
        s.start = s.opcode;
        // A ":" before the opcode ends the statement's label.
        size_t back = s.opcode;
        while (back > offset && is_space(text[back - 1])) back--;
        if (back > offset && text[back - 1] == ':') {
            back--;
            while (back > offset && is_space(text[back - 1])) back--;
            size_t name_end = back;
            while (back > offset && is_ident(text[back - 1])) back--;
            s.start = s.label_start = back;
            s.label_length = name_end - back;
        }
        // operands -> operand { "," operand }, strings taken whole.
        size_t pos = s.opcode + static_cast<size_t>(length);
        s.body_end = pos;
        for (;;) {
            while (is_space(text[pos])) pos++;
            char c = text[pos];
            if (c == ';' || c == '#' || c == 0) break;
            if (c == ',') {
                pos++;
                continue;
            }
            if (c == '"') {
                const char *close = strchr(text + pos + 1, '"');
                if (close == nullptr) return {};
                pos = static_cast<size_t>(close - text) + 1;
            } else {
                while (text[pos] != 0 && !is_space(text[pos]) && text[pos] != ',' &&
                       text[pos] != ';')
                    pos++;
            }
            s.body_end = pos;
        }
        s.end = text[pos] == ';' ? pos + 1 : s.body_end;
        out.push_back(s);
    }
    return out;
}

std::vector<std::string> Rebless_RowLabels(const std::vector<AlignRow> &rows, Executable *old_exe,
                                           Executable *new_exe, const char *text,
                                           const std::vector<BytecodeStatement> &statements)
{
    std::vector<bool> named(rows.size(), false);
    for (int side = 0; side < 2; side++) {
        Executable *exe = side == 0 ? old_exe : new_exe;
        std::vector<int> of = Align_RowsOf(rows, side == 0, exe->bodyl);
        for (int i = 0; i < exe->bodyl; i++) {
            int opcode;
            Operand ops[MAX_OPS];
            int count = MAX_OPS;
            Executable_Fetch(exe, i, &opcode, ops, &count);
            if (!is_target(opcode) || ops[0].as_int < 0 || ops[0].as_int >= exe->bodyl) continue;
            named[of[ops[0].as_int]] = true;
        }
    }
    std::set<std::string, std::less<>> author;
    for (const BytecodeStatement &s : statements)
        if (s.label_length > 0) author.emplace(text + s.label_start, s.label_length);
    std::vector<std::string> names(rows.size());
    int next = 0;
    for (size_t r = 0; r < rows.size(); r++) {
        if (!named[r]) continue;
        int old_index = rows[r].old_index;
        if (old_index >= 0 && old_index < static_cast<int>(statements.size()) &&
            statements[old_index].label_length > 0) {
            const BytecodeStatement &s = statements[old_index];
            names[r].assign(text + s.label_start, s.label_length);
            continue;
        }
        do names[r] = "L" + std::to_string(next++);
        while (author.count(names[r]) > 0);
    }
    return names;
}

bool Rebless_Text(const char *text, size_t len, const TestCaseSections &sections,
                  const std::string &listing, std::string *out)
{
    if (sections.bytecode_length == 0) return false;
    // The statement scan reads up to a NUL; the copy ends in one.
    std::string file(text, len);
    Executable *old_exe =
        assemble_text(file.data() + sections.bytecode_offset, sections.bytecode_length);
    if (old_exe == nullptr) return false;
    Executable *new_exe = assemble_text(listing.data(), listing.size());
    bool done = false;
    if (new_exe != nullptr) {
        std::vector<BytecodeStatement> statements =
            Rebless_Statements(file.c_str(), sections.bytecode_offset, old_exe);
        if (!statements.empty()) {
            std::vector<AlignRow> rows = Align_Programs(old_exe, new_exe);
            std::vector<std::string> names =
                Rebless_RowLabels(rows, old_exe, new_exe, file.c_str(), statements);
            std::vector<int> new_rows = Align_RowsOf(rows, false, new_exe->bodyl);
            Layout layout = layout_of(file.c_str(), len, sections, statements);
            Rewrite rewrite = {layout, statements, {new_exe, &names, &new_rows}, rows, {}, {}};
            rewrite.targeted.assign(rows.size(), false);
            for (int i = 0; i < new_exe->bodyl; i++) {
                int opcode;
                Operand ops[MAX_OPS];
                int count = MAX_OPS;
                Executable_Fetch(new_exe, i, &opcode, ops, &count);
                if (is_target(opcode) && ops[0].as_int >= 0 && ops[0].as_int < new_exe->bodyl)
                    rewrite.targeted[new_rows[ops[0].as_int]] = true;
            }
            rewrite.run();
            done = rewrite.ok && apply(file.c_str(), len, rewrite.edits, out) &&
                   splits_to(*out, text, sections, new_exe);
        }
        Executable_Free(new_exe);
    }
    Executable_Free(old_exe);
    return done;
}

}  // namespace velk::cli
