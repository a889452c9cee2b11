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

// The targets of both programs' instructions, decoded once: the index a
// jump or PUSHFUN names inside its program, or -1; old_jump: whether each
// old instruction has a target operand at all.
struct Jumps {
    std::vector<int> old_target;
    std::vector<int> new_target;
    std::vector<char> old_jump;
};

std::vector<int> targets_of(const Program &program, std::vector<char> *jump)
{
    std::vector<int> targets(static_cast<size_t>(Program_Size(program)), -1);
    if (jump != nullptr) jump->assign(targets.size(), 0);
    for (int i = 0; i < Program_Size(program); i++) {
        const InstrHead instr = Program_Head(program, i);
        if (instr.target_inside) targets[static_cast<size_t>(i)] = instr.target;
        if (jump != nullptr) (*jump)[static_cast<size_t>(i)] = instr.has_target ? 1 : 0;
    }
    return targets;
}

Jumps jumps_of(const Program &old_program, const Program &new_program)
{
    Jumps j;
    j.old_target = targets_of(old_program, &j.old_jump);
    j.new_target = targets_of(new_program, nullptr);
    return j;
}

// Labels_ByLabel over decoded jumps.
std::vector<bool> by_label_of(const std::vector<AlignRow> &rows, const Jumps &j,
                              const std::vector<BytecodeStatement> &statements)
{
    bool any_target = false;
    bool all_indexes = true;
    for (size_t i = 0; i < statements.size() && i < j.old_jump.size(); i++) {
        if (j.old_jump[i] == 0) continue;
        any_target = true;
        all_indexes = all_indexes && statements[i].target_is_index;
    }
    std::vector<bool> by_label(j.new_target.size(), !(any_target && all_indexes));
    for (const AlignRow &row : rows) {
        if (row.old_index < 0 || row.new_index < 0 ||
            static_cast<size_t>(row.old_index) >= statements.size())
            continue;
        if (j.old_jump[static_cast<size_t>(row.old_index)] != 0)
            by_label[static_cast<size_t>(row.new_index)] =
                !statements[static_cast<size_t>(row.old_index)].target_is_index;
    }
    return by_label;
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

// Labels_OfBless over decoded jumps, with the count of the next new name
// in *next.
std::vector<std::string> bless_names(const std::vector<AlignRow> &rows, const Jumps &j,
                                     std::string_view text,
                                     const std::vector<BytecodeStatement> &statements,
                                     const std::vector<bool> &by_label, int *next)
{
    std::vector<int> old_rows = Align_RowsOf(rows, true, static_cast<int>(j.old_target.size()));
    std::vector<int> new_rows = Align_RowsOf(rows, false, static_cast<int>(j.new_target.size()));
    std::vector<bool> targeted(rows.size(), false);
    for (size_t i = 0; i < j.new_target.size(); i++)
        if (j.new_target[i] >= 0 && by_label[i]) targeted[new_rows[j.new_target[i]]] = true;
    // Each author label's votes: where the jumps that named it now go.
    std::map<size_t, std::map<size_t, int>> votes;  // label's row -> target row -> jumps
    for (const AlignRow &row : rows) {
        if (row.old_index < 0 || row.new_index < 0) continue;
        int was = j.old_target[static_cast<size_t>(row.old_index)];
        int now = j.new_target[static_cast<size_t>(row.new_index)];
        if (was < 0 || now < 0) continue;
        size_t from = static_cast<size_t>(old_rows[was]);
        size_t to = static_cast<size_t>(new_rows[now]);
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

std::vector<std::string> Labels_OfBless(const std::vector<AlignRow> &rows,
                                        const Program &old_program, const Program &new_program,
                                        std::string_view text,
                                        const std::vector<BytecodeStatement> &statements,
                                        std::vector<bool> *by_label)
{
    Jumps j = jumps_of(old_program, new_program);
    *by_label = by_label_of(rows, j, statements);
    int next = 0;
    return bless_names(rows, j, text, statements, *by_label, &next);
}

std::vector<std::string> Labels_OfView(const std::vector<AlignRow> &rows,
                                       const Program &old_program, const Program &new_program,
                                       std::string_view text,
                                       const std::vector<BytecodeStatement> &statements)
{
    Jumps j = jumps_of(old_program, new_program);
    int next = 0;
    std::vector<std::string> names =
        bless_names(rows, j, text, statements, by_label_of(rows, j, statements), &next);
    std::vector<bool> named(rows.size(), false);
    std::vector<int> old_rows = Align_RowsOf(rows, true, static_cast<int>(j.old_target.size()));
    std::vector<int> new_rows = Align_RowsOf(rows, false, static_cast<int>(j.new_target.size()));
    for (int target : j.old_target)
        if (target >= 0) named[static_cast<size_t>(old_rows[target])] = true;
    for (int target : j.new_target)
        if (target >= 0) named[static_cast<size_t>(new_rows[target])] = true;
    std::set<std::string_view> taken = author_names(text, statements);
    std::set<std::string> given;
    for (const std::string &name : names)
        if (!name.empty()) given.insert(name);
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
