#include "cli/view/labels.h"

#include <algorithm>
#include <map>
#include <set>

namespace velk::cli {

namespace {

// The label names the author wrote, anywhere in the section.
std::set<std::string_view> author_names(std::string_view text,
                                        const std::vector<BytecodeStatement> &statements)
{
    std::set<std::string_view> names;
    for (const BytecodeStatement &s : statements)
        if (s.label_length > 0) names.insert(text.substr(s.label_start, s.label_length));
    return names;
}

// Gives every row that wants a name and has none "L<n>", counting on from
// *next past every name in taken.
void give_new_names(const std::vector<bool> &wanted, const std::set<std::string_view> &taken,
                    int *next, std::vector<std::string> *names)
{
    for (size_t row = 0; row < names->size(); row++) {
        if (!wanted[row] || !(*names)[row].empty()) continue;
        do (*names)[row] = "L" + std::to_string((*next)++);
        while (taken.count((*names)[row]) > 0);
    }
}

// Labels_OfBless, with the count of the next new name in *next.
std::vector<std::string> bless_names(const std::vector<AlignRow> &rows, const Program &old_program,
                                     const Program &new_program, std::string_view text,
                                     const std::vector<BytecodeStatement> &statements,
                                     const std::vector<bool> &by_label, int *next)
{
    std::vector<int> old_rows = Align_RowsOf(rows, true, Program_Size(old_program));
    std::vector<int> new_rows = Align_RowsOf(rows, false, Program_Size(new_program));
    std::vector<bool> targeted(rows.size(), false);
    for (size_t i = 0; i < static_cast<size_t>(Program_Size(new_program)); i++) {
        const DecodedInstr instr = Program_At(new_program, static_cast<int>(i));
        if (instr.target_inside && by_label[i]) targeted[new_rows[instr.target]] = true;
    }
    // Each author label's votes: where the jumps that named it now go.
    std::map<size_t, std::map<size_t, int>> votes;  // label's row -> target row -> jumps
    for (const AlignRow &row : rows) {
        if (row.old_index < 0 || row.new_index < 0) continue;
        const DecodedInstr was = Program_At(old_program, row.old_index);
        const DecodedInstr now = Program_At(new_program, row.new_index);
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
    // equals, then the first); a row takes one label, first one that stays
    // on its own row, then one that moves there.
    std::vector<std::pair<size_t, std::vector<size_t>>> wishes;  // label's row -> rows, best first
    for (const auto &vote : votes) {
        size_t from = vote.first;
        std::vector<std::pair<size_t, int>> order(vote.second.begin(), vote.second.end());
        std::stable_sort(order.begin(), order.end(), [&](const auto &a, const auto &b) {
            if (a.second != b.second) return a.second > b.second;
            return a.first == from && b.first != from;
        });
        std::vector<size_t> rows_wished;
        for (const auto &entry : order) rows_wished.push_back(entry.first);
        wishes.emplace_back(from, rows_wished);
    }
    std::stable_partition(wishes.begin(), wishes.end(),
                          [](const auto &w) { return w.second.front() == w.first; });
    for (const auto &[from, rows_wished] : wishes) {
        for (size_t row : rows_wished) {
            if (!names[row].empty()) continue;
            give(row, Labels_Author(rows, from, text, statements));
            break;
        }
    }
    // A label no kept jump named stays on its row while a jump names it.
    for (size_t row = 0; row < rows.size(); row++) {
        std::string_view author = Labels_Author(rows, row, text, statements);
        if (targeted[row] && names[row].empty() && !author.empty() && given.count(author) == 0)
            give(row, author);
    }
    give_new_names(targeted, author_names(text, statements), next, &names);
    return names;
}

}  // namespace

std::string_view Labels_Author(const std::vector<AlignRow> &rows, size_t row, std::string_view text,
                               const std::vector<BytecodeStatement> &statements)
{
    int old_index = rows[row].old_index;
    if (old_index < 0 || static_cast<size_t>(old_index) >= statements.size()) return {};
    const BytecodeStatement &s = statements[static_cast<size_t>(old_index)];
    return text.substr(s.label_start, s.label_length);
}

std::vector<bool> Labels_ByLabel(const std::vector<AlignRow> &rows, const Program &old_program,
                                 const Program &new_program,
                                 const std::vector<BytecodeStatement> &statements)
{
    bool any_target = false;
    bool all_indexes = true;
    for (size_t i = 0; i < statements.size(); i++) {
        if (!Program_At(old_program, static_cast<int>(i)).has_target) continue;
        any_target = true;
        all_indexes = all_indexes && statements[i].target_is_index;
    }
    std::vector<bool> by_label(static_cast<size_t>(Program_Size(new_program)),
                               !(any_target && all_indexes));
    for (const AlignRow &row : rows) {
        if (row.old_index < 0 || row.new_index < 0 ||
            static_cast<size_t>(row.old_index) >= statements.size())
            continue;
        if (Program_At(old_program, row.old_index).has_target)
            by_label[static_cast<size_t>(row.new_index)] =
                !statements[static_cast<size_t>(row.old_index)].target_is_index;
    }
    return by_label;
}

std::vector<std::string> Labels_OfBless(const std::vector<AlignRow> &rows,
                                        const Program &old_program, const Program &new_program,
                                        std::string_view text,
                                        const std::vector<BytecodeStatement> &statements,
                                        const std::vector<bool> &by_label)
{
    int next = 0;
    return bless_names(rows, old_program, new_program, text, statements, by_label, &next);
}

std::vector<std::string> Labels_OfView(const std::vector<AlignRow> &rows,
                                       const Program &old_program, const Program &new_program,
                                       std::string_view text,
                                       const std::vector<BytecodeStatement> &statements)
{
    int next = 0;
    std::vector<std::string> names =
        bless_names(rows, old_program, new_program, text, statements,
                    Labels_ByLabel(rows, old_program, new_program, statements), &next);
    std::vector<bool> named(rows.size(), false);
    for (int side = 0; side < 2; side++) {
        const Program &program = side == 0 ? old_program : new_program;
        std::vector<int> of = Align_RowsOf(rows, side == 0, Program_Size(program));
        for (int i = 0; i < Program_Size(program); i++) {
            const DecodedInstr instr = Program_At(program, i);
            if (instr.target_inside) named[static_cast<size_t>(of[instr.target])] = true;
        }
    }
    std::set<std::string_view> taken = author_names(text, statements);
    std::set<std::string> given(names.begin(), names.end());
    for (size_t row = 0; row < rows.size(); row++) {
        std::string_view author = Labels_Author(rows, row, text, statements);
        if (!named[row] || !names[row].empty() || author.empty()) continue;
        if (given.insert(std::string(author)).second) names[row] = author;
    }
    // A new name clashes with no author label and no name already given.
    for (const std::string &name : given) taken.insert(name);
    give_new_names(named, taken, &next, &names);
    return names;
}

}  // namespace velk::cli
