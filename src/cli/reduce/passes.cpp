#include "cli/reduce/passes.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "cli/view/align.h"
#include "cli/model/pipeline.h"
#include "velk/compiler/tokenizer.h"
#include "test/case.h"
#include "velk/utils/source.h"

namespace velk::cli {

namespace {

std::string_view view_of(const Analysis &a, Span span)
{
    return std::string_view(a.text).substr(static_cast<size_t>(span.begin),
                                           static_cast<size_t>(span.end - span.begin));
}

// The statement of the bytecode instruction whose opcode is at [offset,
// offset + length) of the section, without its label (jumps to it then land
// on the next one) and with its operands, its ";" and the white space after.
Span bytecode_statement(std::string_view section, int offset, int length)
{
    size_t begin = static_cast<size_t>(offset);
    size_t p = begin;
    while (p < section.size() &&
           (isalnum(static_cast<unsigned char>(section[p])) || section[p] == '_'))
        p++;
    size_t q = p;
    while (q < section.size() && isTestCaseSpace(section[q])) q++;
    if (p > begin && q < section.size() && section[q] == ':') {
        begin = q + 1;
        while (begin < section.size() && isTestCaseSpace(section[begin])) begin++;
    }
    // The instruction's place is its opcode; its operands run to the ";"
    // (strings have no escapes, so a quote always opens or closes one).
    size_t end = std::max(begin, static_cast<size_t>(offset + length));
    bool quoted = false;
    while (end < section.size() && (quoted || section[end] != ';')) {
        if (section[end] == '"') quoted = !quoted;
        end++;
    }
    if (end < section.size()) end++;
    while (end < section.size() && isTestCaseSpace(section[end])) end++;
    return {static_cast<int>(begin), static_cast<int>(end)};
}

// What a run of the case tells the passes: where its #bytecode statements
// lie and, for a failed case, which instructions the aligned view pairs.
void read_run(Analysis *a, const TestCaseSections &sections)
{
    Source *file = Reduce_Source(a->text);
    if (file == nullptr) return;
    CaseRun run;
    CaseRun_ExecuteSource(file, &run);
    std::string_view bytecode =
        std::string_view(a->text).substr(sections.bytecode_offset, sections.bytecode_length);
    if (run.assembled != nullptr) {
        a->model = Bytecode_Model(run.assembled);
        for (int i = 0; i < run.assembled->bodyl; i++) {
            int offset = Executable_GetInstrOffset(run.assembled, i);
            int length = Executable_GetInstrLength(run.assembled, i);
            if (offset < 0 || static_cast<size_t>(offset) > bytecode.size()) {
                a->bytecode_statements.clear();
                break;
            }
            a->bytecode_statements.push_back(bytecode_statement(bytecode, offset, length));
        }
    }
    if (run.result == TEST_FAILED && run.compiled != nullptr && run.assembled != nullptr &&
        static_cast<int>(a->bytecode_statements.size()) == run.assembled->bodyl) {
        a->paired.assign(static_cast<size_t>(run.compiled->bodyl), -1);
        for (int i = 0; i < run.compiled->bodyl; i++)
            a->compiled_spans.push_back({Executable_GetInstrOffset(run.compiled, i),
                                         Executable_GetInstrOffset(run.compiled, i) +
                                             Executable_GetInstrLength(run.compiled, i)});
        for (const AlignRow &row : Align_Programs(run.assembled, run.compiled))
            if (row.old_index >= 0 && row.new_index >= 0)
                a->paired[static_cast<size_t>(row.new_index)] = row.old_index;
    }
    CaseRun_Release(&run);
    Source_Free(file);
}

std::vector<Span> lines_of(const Analysis &a, Span region)
{
    std::vector<Span> lines;
    int start = region.begin;
    for (int p = region.begin; p < region.end; p++) {
        if (a.text[static_cast<size_t>(p)] != '\n') continue;
        lines.push_back({start, p + 1});
        start = p + 1;
    }
    if (start < region.end) lines.push_back({start, region.end});
    return lines;
}

void propose_statements(const Analysis &a, std::vector<Proposal> *out)
{
    // The program's own statements were read last; they go first.
    for (auto list = a.syntax.statements.rbegin(); list != a.syntax.statements.rend(); ++list)
        Reduce_ChunkDeletions(*list, 0, Place::SOURCE, out);
}

void propose_all(const std::vector<Candidate> &candidates, std::vector<Proposal> *out)
{
    for (const Candidate &c : candidates) out->push_back({c, Place::SOURCE});
}

void propose_unwraps(const Analysis &a, std::vector<Proposal> *out)
{
    propose_all(a.syntax.unwraps, out);
}

void propose_operands(const Analysis &a, std::vector<Proposal> *out)
{
    propose_all(a.syntax.operands, out);
}

void propose_emptied(const Analysis &a, std::vector<Proposal> *out)
{
    propose_all(a.syntax.emptied, out);
}

// Literals change the instructions they make, so no #bytecode goes with them.
void propose_literals(const Analysis &a, std::vector<Proposal> *out)
{
    for (const Candidate &c : a.syntax.literals) out->push_back({Edit_Shift(c, a.source_base)});
}

// The tokenizer's own keyword table.
#define VELK_KEYWORD_TEXT(kind, name, text) text,
constexpr const char *keywords[] = {VELK_KEYWORD_TOKENS(VELK_KEYWORD_TEXT)};
#undef VELK_KEYWORD_TEXT

bool is_keyword(const std::string &name)
{
    for (const char *keyword : keywords)
        if (name == keyword) return true;
    return false;
}

// The names from "a" to "z", then "aa", "ab", ...: the n-th of them.
std::string short_name(int n)
{
    std::string name;
    n++;
    while (n > 0) {
        n--;
        name.insert(name.begin(), static_cast<char>('a' + n % 26));
        n /= 26;
    }
    return name;
}

// Each name longer than a free short one, renamed everywhere (in a case's
// #bytecode too, where it stands as a string operand).
void propose_renames(const Analysis &a, std::vector<Proposal> *out)
{
    const auto &names = a.syntax.names;
    std::vector<std::pair<int, const std::string *>> order;
    for (const auto &entry : names) order.push_back({entry.second.front(), &entry.first});
    std::sort(order.begin(), order.end());
    int next = 0;
    std::string_view bytecode;
    if (a.bytecode_base >= 0 && a.regions.size() == 2) bytecode = view_of(a, a.regions[1]);
    for (const auto &entry : order) {
        const std::string &name = *entry.second;
        std::string fresh;
        while (fresh.empty()) {
            std::string n = short_name(next++);
            if (names.count(n) == 0 && !is_keyword(n)) fresh = n;
        }
        if (fresh.size() >= name.size()) {
            next--;
            continue;
        }
        Proposal p;
        for (int offset : names.at(name))
            p.edits.push_back({a.source_base + offset,
                               a.source_base + offset + static_cast<int>(name.size()), fresh});
        std::string quoted = "\"" + name + "\"";
        for (size_t at = bytecode.find(quoted); at != std::string_view::npos;
             at = bytecode.find(quoted, at + quoted.size()))
            p.edits.push_back({a.bytecode_base + static_cast<int>(at),
                               a.bytecode_base + static_cast<int>(at + quoted.size()),
                               "\"" + fresh + "\""});
        out->push_back(std::move(p));
    }
}

// The section written anew from its program (smaller when the author's
// layout and labels took room), then chunks of its instructions dropped.
void propose_bytecode(const Analysis &a, std::vector<Proposal> *out)
{
    if (a.bytecode_base < 0) return;
    if (!a.model.ok) {
        Reduce_ChunkDeletions(a.bytecode_statements, a.bytecode_base, Place::FILE, out);
        return;
    }
    out->push_back({{{0, 0, {}}}, Place::PROGRAM});
    std::vector<Span> instructions;
    for (int i = 0; i < static_cast<int>(a.model.before.size()); i++)
        instructions.push_back({i, i + 1});
    Reduce_ChunkDeletions(instructions, 0, Place::PROGRAM, out);
}

void propose_lines(const Analysis &a, std::vector<Proposal> *out)
{
    for (Span region : a.regions) Reduce_ChunkDeletions(lines_of(a, region), 0, Place::FILE, out);
}

// The library's tokens of the Velk source, with each comment (what lies
// between two of them that is not white space) as a token of its own.
std::vector<SyntaxToken> with_comments(const Analysis &a, Span region, const Syntax &syntax)
{
    if (!syntax.tokenized) return syntax.tokens;
    std::vector<SyntaxToken> out;
    int at = 0, size = region.end - region.begin;
    std::string_view text = view_of(a, region);
    auto gap = [&](int end) {
        for (int p = at; p < end; p++) {
            if (text[static_cast<size_t>(p)] != '#') continue;
            int q = p;
            while (q < end && text[static_cast<size_t>(q)] != '\n') q++;
            out.push_back({p, q, 0});
            p = q;
        }
    };
    for (const SyntaxToken &t : syntax.tokens) {
        gap(t.begin);
        out.push_back(t);
        at = t.end;
    }
    gap(size);
    return out;
}

void propose_tokens(const Analysis &a, std::vector<Proposal> *out)
{
    for (Span region : a.regions) {
        bool source = region.begin == a.source_base;
        std::vector<SyntaxToken> tokens = source ? with_comments(a, region, a.syntax)
                                                 : Syntax_PlainTokens(view_of(a, region), false);
        std::vector<Span> units;
        for (size_t i = 0; i < tokens.size(); i++)
            units.push_back({region.begin + tokens[i].begin,
                             i + 1 < tokens.size() ? region.begin + tokens[i + 1].begin
                                                   : region.begin + tokens[i].end});
        Reduce_ChunkDeletions(units, 0, Place::FILE, out);
    }
}

// Whether the bytes before offset end a directive.
bool after_directive(const std::string &t, size_t offset)
{
    for (const char *directive : {"#source", "#bytecode"}) {
        size_t n = strlen(directive);
        if (offset >= n && t.compare(offset - n, n, directive) == 0) return true;
    }
    return false;
}

// Every run of white space: deleted, in chunks, then each one cut to one
// byte. The runs after a case's directives come last: once one is gone, a
// section that starts with a letter can no longer lose what comes before it.
void propose_spaces(const Analysis &a, std::vector<Proposal> *out)
{
    std::vector<Span> runs, after_directives;
    const std::string &t = a.text;
    for (size_t p = 0; p < t.size();) {
        if (!isTestCaseSpace(t[p])) {
            p++;
            continue;
        }
        size_t q = p;
        while (q < t.size() && isTestCaseSpace(t[q])) q++;
        bool directive = a.kind == InputKind::CASE && after_directive(t, p);
        (directive ? after_directives : runs).push_back({static_cast<int>(p), static_cast<int>(q)});
        p = q;
    }
    Reduce_ChunkDeletions(runs, 0, Place::FILE, out);
    for (Span run : after_directives) out->push_back({{{run.begin, run.end, {}}}});
    runs.insert(runs.end(), after_directives.begin(), after_directives.end());
    for (Span run : runs) {
        if (run.end - run.begin < 2) continue;
        bool line = view_of(a, run).find('\n') != std::string_view::npos;
        out->push_back({{{run.begin, run.end, line ? "\n" : " "}}});
    }
}

}  // namespace

void Reduce_ChunkDeletions(const std::vector<Span> &units, int base, Place place,
                           std::vector<Proposal> *out)
{
    size_t n = units.size();
    if (n == 0) return;
    for (size_t size = n;; size = (size + 1) / 2) {
        for (size_t k = 0; k < n; k += size) {
            size_t last = std::min(n, k + size) - 1;
            out->push_back({{{base + units[k].begin, base + units[last].end, {}}}, place});
        }
        if (size == 1) break;
    }
}

Analysis Analysis_Make(std::string text, InputKind kind)
{
    Analysis a;
    a.text = std::move(text);
    a.kind = kind;
    int size = static_cast<int>(a.text.size());
    if (kind == InputKind::SOURCE) {
        a.regions = {{0, size}};
        a.source_base = 0;
        a.syntax = Syntax_Read(a.text);
        return a;
    }
    TestCaseSections sections;
    Error error;
    Error_Init(&error);
    bool split = splitTestCaseText(a.text.data(), a.text.size(), &sections, &error);
    Error_Free(&error);
    if (!split) {
        a.regions = {{0, size}};
        return a;
    }
    a.source_base = static_cast<int>(sections.source_offset);
    a.bytecode_base = static_cast<int>(sections.bytecode_offset);
    a.regions = {{a.source_base, a.source_base + static_cast<int>(sections.source_length)},
                 {a.bytecode_base, a.bytecode_base + static_cast<int>(sections.bytecode_length)}};
    a.bytecode = a.regions[1];
    a.syntax = Syntax_Read(view_of(a, a.regions[0]));
    read_run(&a, sections);
    return a;
}

namespace {

// Whether an edit of the source deletes part of the compiled instruction's
// span (an empty span at the place it names).
bool deletes(const Candidate &edits, Span span)
{
    int end = std::max(span.end, span.begin + 1);
    for (const Edit &edit : edits)
        if (edit.begin < edit.end && span.begin < edit.end && edit.begin < end) return true;
    return false;
}

// The #bytecode section without the marked instructions, as an edit.
Edit rewrite_program(const Analysis &a, const std::vector<char> &drop)
{
    return {a.bytecode.begin, a.bytecode.end, Bytecode_Render(a.model, drop)};
}

}  // namespace

bool Analysis_Build(const Analysis &analysis, const Proposal &proposal, std::string *out)
{
    if (proposal.place == Place::FILE) return Edit_Apply(analysis.text, proposal.edits, out);
    const BytecodeModel &model = analysis.model;
    if (proposal.place == Place::PROGRAM) {
        if (!model.ok) return false;
        std::vector<char> drop(model.before.size(), 0);
        for (const Edit &edit : proposal.edits)
            for (int i = std::max(edit.begin, 0); i < edit.end && i < static_cast<int>(drop.size());
                 i++)
                drop[static_cast<size_t>(i)] = 1;
        return Edit_Apply(analysis.text, {rewrite_program(analysis, drop)}, out);
    }
    if (analysis.source_base < 0) return false;
    Candidate edits = Edit_Shift(proposal.edits, analysis.source_base);
    if (!analysis.compiled_spans.empty()) {
        std::vector<char> drop(analysis.bytecode_statements.size(), 0);
        bool any = false;
        for (size_t i = 0; i < analysis.compiled_spans.size(); i++) {
            int j = analysis.paired[i];
            if (j < 0 || analysis.compiled_spans[i].begin < 0 ||
                !deletes(proposal.edits, analysis.compiled_spans[i]))
                continue;
            drop[static_cast<size_t>(j)] = 1;
            any = true;
        }
        if (any && model.ok) {
            edits.push_back(rewrite_program(analysis, drop));
        } else if (any) {
            for (size_t j = 0; j < drop.size(); j++) {
                if (drop[j] == 0) continue;
                Span statement = analysis.bytecode_statements[j];
                edits.push_back({analysis.bytecode_base + statement.begin,
                                 analysis.bytecode_base + statement.end,
                                 {}});
            }
        }
    }
    return Edit_Apply(analysis.text, std::move(edits), out);
}

namespace {

constexpr Pass passes[] = {
    {"statements", propose_statements}, {"unwrap", propose_unwraps},
    {"operands", propose_operands},     {"lists", propose_emptied},
    {"bytecode", propose_bytecode},     {"literals", propose_literals},
    {"names", propose_renames},         {"lines", propose_lines},
    {"tokens", propose_tokens},         {"spaces", propose_spaces},
};

}  // namespace

std::span<const Pass> Reduce_Passes()
{
    return passes;
}

}  // namespace velk::cli
