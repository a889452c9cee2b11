#include "cli/view/align.h"

#include <algorithm>
#include <cstring>

#include "cli/term/style.h"

namespace velk::cli {

namespace {

// ---------------------------------------------------------------------------
// The shortest edit script (Myers' greedy search over diagonals)
// ---------------------------------------------------------------------------

int step_limit(int n, int m)
{
    long per_step = static_cast<long>(n) + m + 1;
    long steps = ALIGN_WORK / per_step;
    if (steps > ALIGN_MAX_STEPS) steps = ALIGN_MAX_STEPS;
    if (steps < ALIGN_MIN_STEPS) steps = ALIGN_MIN_STEPS;
    return static_cast<int>(steps);
}

// The script of the n x m middle whose elements start at a0 and b0, appended
// to out in order. When the shortest script is longer than the step limit,
// the path that got furthest within the limit is taken as it is and the
// search starts again from its end: the script is then short, though not
// always the shortest, and the cost stays linear in the rounds.
void middle_script(int a0, int b0, int n, int m, const std::function<bool(int, int)> &equal,
                   std::vector<AlignPair> *out)
{
    while (n > 0 || m > 0) {
        int limit = std::min(n + m, step_limit(n, m));
        int offset = limit + 1;
        std::vector<int> v(2 * static_cast<size_t>(limit) + 3, 0);
        // snapshots[d] holds v[-d..d] after step d, for walking the path back.
        std::vector<std::vector<int>> snapshots;
        int found = -1;
        for (int d = 0; d <= limit && found < 0; d++) {
            for (int k = -d; k <= d; k += 2) {
                bool down = k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]);
                int x = down ? v[offset + k + 1] : v[offset + k - 1] + 1;
                int y = x - k;
                while (x < n && y < m && equal(a0 + x, b0 + y)) x++, y++;
                v[offset + k] = x;
                if (x >= n && y >= m) found = d;
            }
            snapshots.emplace_back(v.begin() + offset - d, v.begin() + offset + d + 1);
        }
        // The end of the path: (n, m), or the furthest point within the limit.
        int steps = found >= 0 ? found : limit;
        int x = n, y = m;
        if (found < 0) {
            int best = -1;
            for (int k = -limit; k <= limit; k += 2) {
                int px = v[offset + k], py = px - k;
                if (px <= n && py >= 0 && py <= m && px + py > best) best = px + py, x = px, y = py;
            }
        }
        int end_x = x, end_y = y;
        std::vector<AlignPair> reversed;
        for (int d = steps; d > 0; d--) {
            const std::vector<int> &prev = snapshots[d - 1];
            auto at = [&](int k) { return prev[k + d - 1]; };
            int k = x - y;
            bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
            int prev_k = down ? k + 1 : k - 1;
            int prev_x = at(prev_k);
            int prev_y = prev_x - prev_k;
            int mid_x = down ? prev_x : prev_x + 1;
            for (; x > mid_x; x--, y--) reversed.push_back({a0 + x - 1, b0 + y - 1});
            reversed.push_back(down ? AlignPair{-1, b0 + prev_y} : AlignPair{a0 + prev_x, -1});
            x = prev_x;
            y = prev_y;
        }
        for (; x > 0; x--, y--) reversed.push_back({a0 + x - 1, b0 + y - 1});
        out->insert(out->end(), reversed.rbegin(), reversed.rend());
        a0 += end_x, b0 += end_y, n -= end_x, m -= end_y;
    }
}

// ---------------------------------------------------------------------------
// Instructions
// ---------------------------------------------------------------------------

// The hash of every instruction's opcode and every operand but a target.
std::vector<unsigned long> hashes_of(const Program &program)
{
    std::vector<unsigned long> out(static_cast<size_t>(Program_Size(program)));
    for (int i = 0; i < Program_Size(program); i++) {
        const DecodedInstr d = Program_At(program, i);
        unsigned long h = static_cast<unsigned long>(d.opcode) * 1000003u;
        for (int k = 0; k < d.count; k++) {
            if (k == 0 && d.has_target) continue;
            const Operand &op = d.ops[k];
            unsigned long part = 0;
            if (op.type == OPTP_INT) part = static_cast<unsigned long>(op.as_int);
            if (op.type == OPTP_FLOAT) {
                // +0.0 and -0.0 are equal operands, so they must hash alike.
                double value = op.as_float == 0 ? 0.0 : op.as_float;
                memcpy(&part, &value, sizeof value);
            }
            if (op.type == OPTP_STRING)
                for (const char *c = op.as_string; *c != 0; c++)
                    part = part * 31 + (unsigned char)*c;
            h = (h ^ part) * 1099511628211ul;
        }
        out[static_cast<size_t>(i)] = h;
    }
    return out;
}

// Whether two instructions are equal as the comparison sees them, targets
// aside.
bool equal_but_targets(const DecodedInstr &a, const DecodedInstr &b)
{
    if (a.opcode != b.opcode || a.count != b.count) return false;
    for (int k = 0; k < a.count; k++) {
        if (k == 0 && a.has_target) continue;
        const Operand &x = a.ops[k];
        const Operand &y = b.ops[k];
        if (x.type == OPTP_INT && x.as_int != y.as_int) return false;
        if (x.type == OPTP_FLOAT && !(x.as_float == y.as_float)) return false;
        if (x.type == OPTP_STRING && strcmp(x.as_string, y.as_string) != 0) return false;
    }
    return true;
}

// Whether the targets of both instructions (if any) name the same row.
bool same_target(const DecodedInstr &a, const DecodedInstr &b, const std::vector<int> &old_rows,
                 const std::vector<int> &new_rows)
{
    if (!a.has_target) return true;
    int64_t ta = a.ops[0].as_int;
    int64_t tb = b.ops[0].as_int;
    bool a_inside = ta >= 0 && ta < static_cast<int64_t>(old_rows.size());
    bool b_inside = tb >= 0 && tb < static_cast<int64_t>(new_rows.size());
    if (a_inside != b_inside) return false;
    if (!a_inside) return ta == tb;
    return old_rows[ta] >= 0 && old_rows[ta] == new_rows[tb];
}

}  // namespace

std::vector<AlignPair> Align_Sequences(int n, int m, const std::function<bool(int, int)> &equal)
{
    std::vector<AlignPair> out;
    int head = 0;
    while (head < n && head < m && equal(head, head)) head++;
    int tail = 0;
    while (tail < n - head && tail < m - head && equal(n - 1 - tail, m - 1 - tail)) tail++;
    for (int i = 0; i < head; i++) out.push_back({i, i});
    middle_script(head, head, n - head - tail, m - head - tail, equal, &out);
    for (int i = tail; i > 0; i--) out.push_back({n - i, m - i});
    return out;
}

std::vector<int> Align_RowsOf(const std::vector<AlignRow> &rows, bool old, int count)
{
    std::vector<int> of(static_cast<size_t>(count) + 1, -1);
    for (size_t r = 0; r < rows.size(); r++) {
        int index = old ? rows[r].old_index : rows[r].new_index;
        if (index >= 0) of[index] = static_cast<int>(r);
    }
    // The end of one program is the end of the other.
    of[count] = static_cast<int>(rows.size());
    return of;
}

std::vector<AlignRow> Align_Programs(Executable *old_exe, Executable *new_exe)
{
    return Align_Programs(Program_Decode(old_exe), Program_Decode(new_exe));
}

std::vector<AlignRow> Align_Programs(const Program &old_program, const Program &new_program)
{
    std::vector<unsigned long> ha = hashes_of(old_program);
    std::vector<unsigned long> hb = hashes_of(new_program);
    int old_size = Program_Size(old_program);
    int new_size = Program_Size(new_program);
    std::vector<AlignPair> script = Align_Sequences(old_size, new_size, [&](int i, int j) {
        return ha[i] == hb[j] &&
               equal_but_targets(Program_At(old_program, i), Program_At(new_program, j));
    });

    // Between two matches, the k-th deleted and the k-th inserted
    // instruction are one changed instruction.
    std::vector<AlignRow> rows;
    std::vector<int> deleted, inserted;
    auto flush = [&] {
        size_t paired = std::min(deleted.size(), inserted.size());
        for (size_t k = 0; k < paired; k++) rows.push_back({deleted[k], inserted[k], false});
        for (size_t k = paired; k < deleted.size(); k++) rows.push_back({deleted[k], -1, false});
        for (size_t k = paired; k < inserted.size(); k++) rows.push_back({-1, inserted[k], false});
        deleted.clear();
        inserted.clear();
    };
    for (const AlignPair &p : script) {
        if (p.old_index >= 0 && p.new_index >= 0) {
            flush();
            rows.push_back({p.old_index, p.new_index, true});
        } else if (p.old_index >= 0) {
            deleted.push_back(p.old_index);
        } else {
            inserted.push_back(p.new_index);
        }
    }
    flush();

    std::vector<int> old_rows = Align_RowsOf(rows, true, old_size);
    std::vector<int> new_rows = Align_RowsOf(rows, false, new_size);
    for (AlignRow &row : rows) {
        if (row.old_index < 0 || row.new_index < 0) continue;
        // A matched row's instructions are equal but for their targets (the
        // script pairs only equal ones): targets inside both programs are
        // compared by their rows without decoding the instructions again.
        const InstrHead hx = Program_Head(old_program, row.old_index);
        const InstrHead hy = Program_Head(new_program, row.new_index);
        if (row.same && (!hx.has_target || (hx.target_inside && hy.target_inside))) {
            row.same = !hx.has_target || (old_rows[static_cast<size_t>(hx.target)] >= 0 &&
                                          old_rows[static_cast<size_t>(hx.target)] ==
                                              new_rows[static_cast<size_t>(hy.target)]);
            continue;
        }
        const DecodedInstr x = Program_At(old_program, row.old_index);
        const DecodedInstr y = Program_At(new_program, row.new_index);
        row.same = equal_but_targets(x, y) && same_target(x, y, old_rows, new_rows);
    }
    return rows;
}

// ---------------------------------------------------------------------------
// Unified diffs of texts
// ---------------------------------------------------------------------------

namespace {

// The lines of text, each with its line feed (the last one may lack it).
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// The line after sign, as a terminal may show it; *escaped set when that
// needed an escape.
void append_line(char sign, std::string_view line, std::string *out, bool *escaped)
{
    *out += sign;
    // Most lines are printable ASCII, which the sink leaves as it is: they
    // are appended without it; any other line is the sink's to judge.
    bool plain = std::all_of(line.begin(), line.end(), [](char ch) {
        unsigned char c = static_cast<unsigned char>(ch);
        return (c >= 0x20 && c < 0x7f) || c == '\t' || c == '\r' || c == '\n';
    });
    if (plain) {
        *out += line;
    } else {
        std::string shown = Printable_Line(line);
        if (shown != line) *escaped = true;
        *out += shown;
    }
    if (line.empty() || line.back() != '\n') *out += "\n\\ No newline at end of file\n";
}

// "-a,b" for a hunk of count lines starting after first lines.
std::string range(char sign, int first, int count)
{
    return sign + std::to_string(count > 0 ? first + 1 : first) + "," + std::to_string(count);
}

}  // namespace

std::string Align_UnifiedDiff(std::string_view old_text, std::string_view new_text,
                              std::string_view old_name, std::string_view new_name)
{
    std::vector<std::string_view> a = lines_of(old_text);
    std::vector<std::string_view> b = lines_of(new_text);
    std::vector<AlignPair> script =
        Align_Sequences(static_cast<int>(a.size()), static_cast<int>(b.size()),
                        [&](int i, int j) { return a[i] == b[j]; });
    auto is_change = [&](size_t s) { return script[s].old_index < 0 || script[s].new_index < 0; };

    std::string out;
    size_t s = 0;
    int old_before = 0, new_before = 0;  // lines of each side before script[s]
    while (s < script.size()) {
        if (!is_change(s)) {
            old_before++, new_before++, s++;
            continue;
        }
        // The hunk: back up to UNIFIED_CONTEXT lines, then on until a run of
        // more than twice the context lines without a change (or the end).
        size_t start = s;
        int back = 0;
        while (back < UNIFIED_CONTEXT && start > 0 && !is_change(start - 1)) start--, back++;
        size_t end = s;
        size_t quiet = 0;
        while (end < script.size() && quiet <= 2 * static_cast<size_t>(UNIFIED_CONTEXT)) {
            quiet = is_change(end) ? 0 : quiet + 1;
            end++;
        }
        // end - quiet is one past the last change; keep the context after it.
        size_t last_change = end - quiet;
        end = std::min(script.size(), last_change + UNIFIED_CONTEXT);
        int old_count = 0, new_count = 0;
        bool escaped = false;
        std::string body;
        for (size_t t = start; t < end; t++) {
            const AlignPair &p = script[t];
            if (p.old_index >= 0 && p.new_index >= 0) {
                append_line(' ', a[p.old_index], &body, &escaped);
                old_count++, new_count++;
            } else if (p.old_index >= 0) {
                append_line('-', a[p.old_index], &body, &escaped);
                old_count++;
            } else {
                append_line('+', b[p.new_index], &body, &escaped);
                new_count++;
            }
        }
        if (out.empty())
            out += "--- " + std::string(old_name) + "\n+++ " + std::string(new_name) + "\n";
        int old_first = old_before - back;
        int new_first = new_before - back;
        if (escaped) body.insert(0, "-" + std::string(ALIGN_NOT_APPLICABLE) + "\n");
        out += "@@ " + range('-', old_first, old_count + (escaped ? 1 : 0)) + " " +
               range('+', new_first, new_count) + " @@\n" + body;
        old_before = old_first + old_count;
        new_before = new_first + new_count;
        s = end;
    }
    return out;
}

}  // namespace velk::cli
