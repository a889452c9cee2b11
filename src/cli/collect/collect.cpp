#include "cli/collect/collect.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

#include "cli/term/message.h"
#include "cli/write/atomicfile.h"

namespace velk::cli {

namespace {

// Whether a case is selected, by its file name or its name (its path under
// the SUITE folder with -r); each glob that selects it is counted.
bool select_case(const char *file_name, const std::string &name,
                 const std::vector<std::string> &filters, std::vector<long> *matched)
{
    if (filters.empty()) return true;
    bool any = false;
    for (size_t i = 0; i < filters.size(); i++) {
        const char *glob = filters[i].c_str();
        if (fnmatch(glob, file_name, 0) == 0 || fnmatch(glob, name.c_str(), 0) == 0) {
            (*matched)[i]++;
            any = true;
        }
    }
    return any;
}

// Whether an entry that is not run is selected, and so worth a note.
bool selected(const char *name, const std::vector<std::string> &filters)
{
    if (filters.empty()) return true;
    for (const std::string &glob : filters)
        if (fnmatch(glob.c_str(), name, 0) == 0) return true;
    return false;
}

enum class EntryKind { REGULAR, FOLDER, OTHER };

// What the folder entry is: as the listing reports it, or, where the file
// system reports no type, as lstat does. Like velk-test, symbolic links are
// not followed.
EntryKind entry_kind(unsigned char type, const std::string &prefix, const char *name)
{
    if (type == DT_UNKNOWN) {
        struct stat st;
        if (lstat((prefix + name).c_str(), &st) != 0) return EntryKind::OTHER;
        if (S_ISREG(st.st_mode)) return EntryKind::REGULAR;
        return S_ISDIR(st.st_mode) ? EntryKind::FOLDER : EntryKind::OTHER;
    }
    if (type == DT_REG) return EntryKind::REGULAR;
    return type == DT_DIR ? EntryKind::FOLDER : EntryKind::OTHER;
}

// What one collection walk needs besides the folder.
struct Collector {
    int suite;
    const CaseSelection &selection;
    std::vector<CaseFile> *cases;
    SkippedEntries *skipped;
    std::vector<long> *matched;
    const std::string *root;              // the suite folder's real path, once known
    std::set<std::string> *skipped_seen;  // with several suites: what was counted
    CaseStream *stream;                   // where the cases go as they are listed, or null
    std::vector<CaseFile> *pending;       // with a stream: the cases not yet handed to it
};

// Fills in a case as it is run: its path as shown and its name under the
// suite, each built in place.
void fill_case(const std::string &prefix, const std::string &relative, std::string_view name,
               int suite, CaseFile *file)
{
    file->path.reserve(prefix.size() + name.size());
    file->path += prefix;
    file->path += name;
    file->name.reserve(relative.size() + name.size());
    file->name += relative;
    file->name += name;
    file->suite = suite;
    file->listed = true;
}

// Hands the cases listed so far to the stream once they make a batch, or
// whatever is left on the last call.
void feed_stream(const Collector &collector, bool last)
{
    std::vector<CaseFile> &pending = *collector.pending;
    if (pending.size() < collector.stream->batch && !last) return;
    collector.stream->take(std::move(pending), last);
    pending.clear();
    pending.reserve(collector.stream->batch);
}

// Whether a skipped entry, name in the folder at prefix (relative under the
// suite), is counted: each once, though suites that overlap ("." and "./",
// "-r . sub") list it again.
bool count_skip(const Collector &collector, const std::string &prefix, const std::string &relative,
                const char *name)
{
    if (collector.skipped_seen == nullptr) return true;
    std::string key = collector.root->empty() ? prefix + name : *collector.root + relative + name;
    return collector.skipped_seen->insert(std::move(key)).second;
}

// The entries of one folder that may run, their names in one buffer. A
// subfolder's name is kept with a "/" after it: the bytewise order of the
// names is then the order of the paths of everything under the folder, so
// that sorting each folder's names alone sorts the whole tree by path.
struct Listing {
    struct Entry {
        uint64_t order;  // see sort_listing
        uint32_t at;
        uint32_t size;
        uint32_t index;  // its place in listing order
        std::string_view in(const std::string &names) const { return {names.data() + at, size}; }
    };
    std::string names;
    std::vector<Entry> entries;

    // Makes room for the entries of a folder whose size on disk is
    // folder_size bytes. Each entry takes at least 12 bytes of a folder on
    // ext4 and 20 on tmpfs, its name at most as many, so this is enough for
    // most folders and not much more; a folder that lists more only grows
    // the buffers. Grown by doubling, the buffers of a large folder are
    // mapped and unmapped again and again (past 128 KB each is a mapping of
    // its own): at 20,000 cases five unmappings while the workers run, each
    // waiting for every core of the run, and 2 MB of fresh pages instead of
    // 0.7 MB.
    void reserve(off_t folder_size)
    {
        constexpr off_t MOST = off_t{16} << 20;  // a hint only: no huge mapping for an odd size
        size_t size = static_cast<size_t>(std::clamp<off_t>(folder_size, 0, MOST));
        entries.reserve(size / 16);
        names.reserve(size / 2);
    }

    void add(std::string_view name, bool folder)
    {
        entries.push_back({0, static_cast<uint32_t>(names.size()),
                           static_cast<uint32_t>(name.size() + (folder ? 1 : 0)),
                           static_cast<uint32_t>(entries.size())});
        names += name;
        if (folder) names += '/';
    }
};

// Sorts the listing's names bytewise, the same in every locale. The names
// of a folder often share their start ("case0001.vt", "case0002.vt"), so
// each entry's next eight bytes after the start common to all, read as one
// number, order most pairs in one compare (no name holds a zero byte: a
// shorter name is padded with zeros). On 20,000 generated names this cut
// the sort from 12.4 M instructions to 3.0 M (callgrind), 1.9 % of a
// one-job run of velk check.
void sort_listing(Listing *listing)
{
    const std::string &names = listing->names;
    std::vector<Listing::Entry> &entries = listing->entries;
    if (entries.size() < 2) return;
    size_t common = entries[0].size;
    for (const Listing::Entry &entry : entries) {
        std::string_view first = entries[0].in(names).substr(0, common);
        std::string_view name = entry.in(names);
        size_t same = 0;
        while (same < first.size() && same < name.size() && first[same] == name[same]) same++;
        common = same;
    }
    for (Listing::Entry &entry : entries) {
        std::string_view rest = entry.in(names).substr(common);
        uint64_t order = 0;
        for (size_t i = 0; i < 8; i++)
            order = order << 8 | (i < rest.size() ? static_cast<unsigned char>(rest[i]) : 0u);
        entry.order = order;
    }
    std::sort(entries.begin(), entries.end(),
              [&names, common](const Listing::Entry &a, const Listing::Entry &b) {
                  if (a.order != b.order) return a.order < b.order;
                  return a.in(names).substr(common) < b.in(names).substr(common);
              });
}

// Reads the folder's entries into *listing: the regular files selected,
// and with -r its subfolders; the rest is counted as skipped. prefix is the
// folder's path ending in "/", relative its path under the SUITE folder.
bool list_folder(const std::string &folder, const std::string &prefix, const std::string &relative,
                 const Collector &collector, Listing *listing, Error *error)
{
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) {
        Error_Report(error, false, "cannot open folder '%s' (%s)", folder.c_str(), strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(dirfd(dir), &st) == 0) listing->reserve(st.st_size);
    const std::vector<std::string> &filters = collector.selection.filters;
    SkippedEntries &skipped = *collector.skipped;
    while (const dirent *entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (name.front() == '.') {
            // velk's own files being written, or left by a killed run.
            if (File_IsTemporaryName(entry->d_name)) continue;
        }
        if (!collector.selection.all_files && Check_IsHiddenOrBackup(name)) {
            if (selected(entry->d_name, filters) &&
                count_skip(collector, prefix, relative, entry->d_name))
                skipped.hidden++;
            continue;
        }
        // velk-test's rule: such a path does not fit its buffer.
        if (prefix.size() + name.size() >= MAX_CASE_PATH) {
            if (selected(entry->d_name, filters) &&
                count_skip(collector, prefix, relative, entry->d_name))
                skipped.too_long.push_back(relative + entry->d_name);
            continue;
        }
        switch (entry_kind(entry->d_type, prefix, entry->d_name)) {
            case EntryKind::REGULAR:
                if (filters.empty() || select_case(entry->d_name, relative + entry->d_name, filters,
                                                   collector.matched)) {
                    listing->add(name, false);
                    if (collector.stream != nullptr) {
                        fill_case(prefix, relative, name, collector.suite,
                                  &collector.pending->emplace_back());
                        feed_stream(collector, false);
                    }
                }
                break;
            case EntryKind::FOLDER:
                if (collector.selection.recursive)
                    listing->add(name, true);
                else if (selected(entry->d_name, filters) &&
                         count_skip(collector, prefix, relative, entry->d_name))
                    skipped.folders++;
                break;
            case EntryKind::OTHER:
                if (selected(entry->d_name, filters) &&
                    count_skip(collector, prefix, relative, entry->d_name))
                    skipped.others++;
                break;
        }
    }
    closedir(dir);
    return true;
}

// Collects the folder's cases in path order; relative is the folder's path
// under the SUITE folder ("" for the SUITE itself, else ending in "/"). One
// folder is open at a time, however deep the tree.
bool collect_folder(const std::string &folder, const std::string &relative,
                    const Collector &collector, Error *error)
{
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    prefix += '/';
    Listing listing;
    if (!list_folder(folder, prefix, relative, collector, &listing, error)) return false;
    if (collector.stream != nullptr) feed_stream(collector, true);
    sort_listing(&listing);
    if (collector.stream != nullptr) {
        // Without -r every entry is a case, listed in the order of its index.
        std::vector<uint32_t> &order = collector.stream->order;
        order.reserve(listing.entries.size());
        for (const Listing::Entry &entry : listing.entries) order.push_back(entry.index);
        return true;
    }
    const std::string &names = listing.names;
    collector.cases->reserve(collector.cases->size() + listing.entries.size());
    for (const Listing::Entry &entry : listing.entries) {
        std::string_view name = entry.in(names);
        if (name.back() == '/') {
            name.remove_suffix(1);
            std::string inner = relative;
            inner += name;
            inner += '/';
            if (!collect_folder(prefix + std::string(name), inner, collector, error)) return false;
            continue;
        }
        fill_case(prefix, relative, name, collector.suite, &collector.cases->emplace_back());
    }
    return true;
}

// The real path of folder, ending in "/"; empty when it cannot be resolved.
std::string resolved_folder(const std::string &folder)
{
    char resolved[PATH_MAX];
    if (realpath(folder.c_str(), resolved) == nullptr) return "";
    std::string out = resolved;
    if (out.back() != '/') out += '/';
    return out;
}

// Collects the cases of one SUITE argument; *root gets the real path of the
// folder its cases' names are under, ending in "/", or for a FILE its own
// real path, a symbolic link followed (empty when unknown).
bool collect_suite(const std::string &suite_path, const Collector &collector, std::string *root,
                   Error *error)
{
    struct stat st;
    if (stat(suite_path.c_str(), &st) != 0) {
        Message_CannotOpen(error, suite_path.c_str(), errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *root = resolved_folder(suite_path);
        if (collector.stream != nullptr) collector.stream->used = true;
        return collect_folder(suite_path, "", collector, error);
    }
    if (!S_ISREG(st.st_mode)) {
        Error_Report(error, false, "'%s' is neither a folder nor a regular file",
                     suite_path.c_str());
        return false;
    }
    size_t slash = suite_path.rfind('/');
    std::string name = slash == std::string::npos ? suite_path : suite_path.substr(slash + 1);
    if (!select_case(name.c_str(), name, collector.selection.filters, collector.matched))
        return true;
    if (suite_path.size() >= MAX_CASE_PATH) {
        collector.skipped->too_long.push_back(suite_path);
        return true;
    }
    char resolved[PATH_MAX];
    if (realpath(suite_path.c_str(), resolved) != nullptr) *root = resolved;
    collector.cases->push_back({suite_path, name, collector.suite, false});
    return true;
}

// Sorts the cases of several suites together, each file once, under the
// spelling of the first SUITE that names it: one file named two ways
// ("./s/a.velk", "s//a.velk", a symbolic link to it) is one case, since run
// twice its bless would find it changed by the other run. Hard links stay
// cases of their own, as velk-test runs them. roots[s]: the real path of
// suite s (Collector::root).
void merge_suites(const std::vector<std::string> &roots, std::vector<CaseFile> *cases)
{
    // Cases come suite by suite, so the first of one file is kept.
    std::set<std::string> seen;
    auto again = [&](const CaseFile &c) {
        const std::string &root = roots[static_cast<size_t>(c.suite)];
        if (root.empty()) return !seen.insert(c.path).second;
        return !seen.insert(root.back() == '/' ? root + c.name : root).second;
    };
    cases->erase(std::remove_if(cases->begin(), cases->end(), again), cases->end());
    // Bytewise order, the same in every locale.
    std::stable_sort(cases->begin(), cases->end(), [](const CaseFile &a, const CaseFile &b) {
        return strcmp(a.path.c_str(), b.path.c_str()) < 0;
    });
}

}  // namespace

bool Check_IsHiddenOrBackup(std::string_view name)
{
    return !name.empty() && (name.front() == '.' || name.back() == '~');
}

bool Check_CollectCases(const std::vector<std::string> &suites, const CaseSelection &selection,
                        std::vector<CaseFile> *cases, SkippedEntries *skipped,
                        std::vector<long> *matched, Error *error, CaseStream *stream)
{
    matched->assign(selection.filters.size(), 0);
    // Several suites are merged, and -r lists one folder after another.
    if (suites.size() != 1 || selection.recursive) stream = nullptr;
    std::vector<CaseFile> pending;
    if (stream != nullptr) pending.reserve(stream->batch);
    // Each suite's cases come in path order, and one suite names each
    // file once: only several suites need sorting together.
    std::vector<std::string> roots(suites.size());
    std::set<std::string> skipped_seen;
    for (size_t s = 0; s < suites.size(); s++) {
        Collector collector = {static_cast<int>(s),
                               selection,
                               cases,
                               skipped,
                               matched,
                               &roots[s],
                               suites.size() > 1 ? &skipped_seen : nullptr,
                               stream,
                               &pending};
        if (!collect_suite(suites[s], collector, &roots[s], error)) return false;
    }
    if (suites.size() > 1) merge_suites(roots, cases);
    return true;
}

std::array<SkippedKind, 3> Check_SkippedKinds(const SkippedEntries &skipped)
{
    return {{
        {skipped.folders, "subfolder", "subfolders", "-r runs the cases in subfolders"},
        {skipped.others, "entry that is not a regular file", "entries that are not regular files",
         "only regular files run"},
        {skipped.hidden, "hidden or backup entry", "hidden or backup entries",
         "--all-files runs them"},
    }};
}

std::string Check_SkippedNote(const SkippedEntries &skipped)
{
    // One line for each kind, each saying what would run them.
    std::string out;
    for (const SkippedKind &kind : Check_SkippedKinds(skipped))
        if (kind.count > 0)
            out += "note: skipped " + std::to_string(kind.count) + " " +
                   (kind.count == 1 ? kind.one : kind.many) + " (" + kind.why + ")\n";
    return out;
}

}  // namespace velk::cli
