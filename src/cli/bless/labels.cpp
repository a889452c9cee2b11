/*
 * Chooses a label name for each row of an alignment between the old and the new program, so that
 * the author's names follow the jumps that used them. Rows that a by-label jump targets are marked
 * first; kept jumps then vote on where each old label moves, unmoved labels stay, and the targets
 * left over get generated names. Each pass fills only rows still unnamed, so the order of the
 * passes sets precedence.
 */
#include "cli/bless/labels.h"

#include <algorithm>
#include <map>
#include <set>

namespace velk::cli {

// The view points into text and must not outlive it. It is empty both for a row without an old
// statement and for a statement without a label.
std::string_view Labels_Author(const std::vector<AlignRow> &rows, size_t row, std::string_view text,
                               const std::vector<BytecodeStatement> &statements)
{
    int old_index = rows[row].old_index;
    if (old_index < 0 || static_cast<size_t>(old_index) >= statements.size()) return {};
    const BytecodeStatement &s = statements[static_cast<size_t>(old_index)];
    return text.substr(s.label_start, s.label_length);
}

std::vector<std::string> Labels_OfBless(const std::vector<AlignRow> &rows,
                                        const Program &old_program, const Program &new_program,
                                        std::string_view text,
                                        const std::vector<BytecodeStatement> &statements,
                                        const std::vector<bool> &by_label)
{
    std::vector<int> old_rows = Align_RowsOf(rows, true, Program_Size(old_program));
    std::vector<int> new_rows = Align_RowsOf(rows, false, Program_Size(new_program));
    std::vector<bool> targeted(rows.size(), false);
    for (size_t i = 0; i < static_cast<size_t>(Program_Size(new_program)); i++) {
        const InstrHead &instr = Program_Head(new_program, static_cast<int>(i));
        // A target is an instruction index; new_rows turns it into a row, the one numbering that
        // both programs share.
        if (instr.target_inside && by_label[i]) targeted[new_rows[instr.target]] = true;
    }
    // Each author label's votes: where the jumps that named it now go.
    std::map<size_t, std::map<size_t, int>> votes;  // label's row -> target row -> jumps
    for (const AlignRow &row : rows) {
        if (row.old_index < 0 || row.new_index < 0) continue;
        const InstrHead &was = Program_Head(old_program, row.old_index);
        const InstrHead &now = Program_Head(new_program, row.new_index);
        if (!was.target_inside || !now.target_inside) continue;
        size_t from = static_cast<size_t>(old_rows[was.target]);
        size_t to = static_cast<size_t>(new_rows[now.target]);
        if (targeted[to] && !Labels_Author(rows, from, text, statements).empty()) votes[from][to]++;
    }
    std::vector<std::string> names(rows.size());
    std::set<std::string_view> given;
    auto give = [&](size_t row, std::string_view name) {
        names[row] = name;
        given.insert(name);
    };
    // The label goes where most of its jumps now go (its own row among
    // equals, then the first); a row takes one label.
    for (const auto &vote : votes) {
        // Labels are handled in the order of their old rows, so an earlier one wins a contested
        // target and a later one takes its next best.
        size_t from = vote.first;
        std::vector<std::pair<size_t, int>> order(vote.second.begin(), vote.second.end());
        // For the label of row 7 with votes 3:2, 7:2 and 9:1 the order is 7, 3, 9.
        std::stable_sort(order.begin(), order.end(), [&](const auto &a, const auto &b) {
            if (a.second != b.second) return a.second > b.second;
            return a.first == from && b.first != from;
        });
        for (const auto &[row, count] : order) {
            if (!names[row].empty()) continue;
            give(row, Labels_Author(rows, from, text, statements));
            break;
        }
    }
    // A label no kept jump named stays on its row while a jump names it.
    for (size_t row = 0; row < rows.size(); row++) {
        std::string_view author = Labels_Author(rows, row, text, statements);
        // A label already moved elsewhere is not given again, as that would define it twice.
        if (targeted[row] && names[row].empty() && !author.empty() && given.count(author) == 0)
            give(row, author);
    }
    std::set<std::string_view> taken;
    for (const BytecodeStatement &s : statements)
        if (s.label_length > 0) taken.insert(text.substr(s.label_start, s.label_length));
    int next = 0;
    for (size_t row = 0; row < rows.size(); row++) {
        if (!targeted[row] || !names[row].empty()) continue;
        // If the author has an L0, the first unnamed target gets L1; next only grows, so generated
        // names cannot repeat.
        do names[row] = "L" + std::to_string(next++);
        while (taken.count(names[row]) > 0);
    }
    return names;
}

}  // namespace velk::cli
