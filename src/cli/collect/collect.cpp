#include "cli/collect/collect.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "cli/term/message.h"
#include "cli/write/atomicfile.h"

namespace velk::cli {

namespace {

// Whether a case is selected, by its file name or its name (its path under
// the SUITE folder with -r); each glob that selects it is counted.
bool select_case(const std::string &file_name, const std::string &name,
                 const std::vector<std::string> &filters, std::vector<long> *matched)
{
    if (filters.empty()) return true;
    bool any = false;
    for (size_t i = 0; i < filters.size(); i++) {
        const char *glob = filters[i].c_str();
        if (fnmatch(glob, file_name.c_str(), 0) == 0 || fnmatch(glob, name.c_str(), 0) == 0) {
            (*matched)[i]++;
            any = true;
        }
    }
    return any;
}

// Whether an entry that is not run is selected, and so worth a note.
bool selected(const std::string &name, const std::vector<std::string> &filters)
{
    if (filters.empty()) return true;
    for (const std::string &glob : filters)
        if (fnmatch(glob.c_str(), name.c_str(), 0) == 0) return true;
    return false;
}

enum class EntryKind { REGULAR, FOLDER, OTHER };

// What the folder entry is: as the listing reports it, or, where the file
// system reports no type, as lstat does. Like velk-test, symbolic links are
// not followed.
EntryKind entry_kind(const dirent *entry, const std::string &path)
{
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) return EntryKind::OTHER;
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
};

// Collects the folder's cases; relative is the folder's path under the
// SUITE folder ("" for the SUITE itself, else ending in "/"), resolved its
// real path ending in "/" (empty when unknown). A subfolder is a folder
// entry, never a link, so its real path is its parent's and its name: the
// suite's own is resolved once, however deep the tree.
bool collect_folder(const std::string &folder, const std::string &relative,
                    const std::string &resolved, const Collector &collector, Error *error)
{
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) {
        Error_Report(error, false, "cannot open folder '%s' (%s)", folder.c_str(), strerror(errno));
        return false;
    }
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    prefix += '/';
    const std::vector<std::string> &filters = collector.selection.filters;
    std::vector<std::string> subfolders;
    while (const dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // velk's own files being written, or left by a killed run.
        if (File_IsTemporaryName(name.c_str())) continue;
        if (!collector.selection.all_files && Check_IsHiddenOrBackup(name)) {
            if (selected(name, filters)) collector.skipped->hidden++;
            continue;
        }
        std::string path = prefix + name;
        // velk-test's rule: such a path does not fit its buffer.
        if (path.size() >= MAX_CASE_PATH) {
            if (selected(name, filters)) collector.skipped->too_long.push_back(relative + name);
            continue;
        }
        switch (entry_kind(entry, path)) {
            case EntryKind::REGULAR:
                if (select_case(name, relative + name, filters, collector.matched))
                    collector.cases->push_back({path, relative + name, collector.suite, true,
                                                resolved.empty() ? path : resolved + name});
                break;
            case EntryKind::FOLDER:
                if (collector.selection.recursive)
                    subfolders.push_back(name);
                else if (selected(name, filters))
                    collector.skipped->folders++;
                break;
            case EntryKind::OTHER:
                if (selected(name, filters)) collector.skipped->others++;
                break;
        }
    }
    closedir(dir);
    // One folder open at a time, however deep the tree.
    for (const std::string &name : subfolders) {
        std::string inner = resolved.empty() ? "" : resolved + name + "/";
        if (!collect_folder(prefix + name, relative + name + "/", inner, collector, error))
            return false;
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

bool collect_suite(const std::string &suite_path, const Collector &collector, Error *error)
{
    struct stat st;
    if (stat(suite_path.c_str(), &st) != 0) {
        Message_CannotOpen(error, suite_path.c_str(), errno);
        return false;
    }
    if (S_ISDIR(st.st_mode))
        return collect_folder(suite_path, "", resolved_folder(suite_path), collector, error);
    if (!S_ISREG(st.st_mode)) {
        Error_Report(error, false, "'%s' is neither a folder nor a regular file",
                     suite_path.c_str());
        return false;
    }
    size_t slash = suite_path.rfind('/');
    std::string name = slash == std::string::npos ? suite_path : suite_path.substr(slash + 1);
    if (!select_case(name, name, collector.selection.filters, collector.matched)) return true;
    if (suite_path.size() >= MAX_CASE_PATH) {
        collector.skipped->too_long.push_back(suite_path);
        return true;
    }
    std::string folder =
        resolved_folder(slash == std::string::npos ? "." : suite_path.substr(0, slash + 1));
    collector.cases->push_back(
        {suite_path, name, collector.suite, false, folder.empty() ? suite_path : folder + name});
    return true;
}

}  // namespace

bool Check_IsHiddenOrBackup(const std::string &name)
{
    return (!name.empty() && name.front() == '.') || (!name.empty() && name.back() == '~');
}

bool Check_CollectCases(const std::vector<std::string> &suites, const CaseSelection &selection,
                        std::vector<CaseFile> *cases, SkippedEntries *skipped,
                        std::vector<long> *matched, Error *error)
{
    matched->assign(selection.filters.size(), 0);
    for (size_t s = 0; s < suites.size(); s++) {
        Collector collector = {static_cast<int>(s), selection, cases, skipped, matched};
        if (!collect_suite(suites[s], collector, error)) return false;
    }
    // Bytewise order, the same in every locale.
    std::sort(cases->begin(), cases->end(), [](const CaseFile &a, const CaseFile &b) {
        return strcmp(a.path.c_str(), b.path.c_str()) < 0;
    });
    auto same = [](const CaseFile &a, const CaseFile &b) { return a.path == b.path; };
    cases->erase(std::unique(cases->begin(), cases->end(), same), cases->end());
    // One file named two ways ("./s/a.velk", "s//a.velk") is one case: run
    // twice, its bless would find it changed by the other run. Hard links
    // stay cases of their own, as velk-test runs them.
    std::set<std::string> seen;
    auto again = [&](const CaseFile &c) { return !seen.insert(c.key).second; };
    cases->erase(std::remove_if(cases->begin(), cases->end(), again), cases->end());
    return true;
}

std::string Check_SkippedNote(const SkippedEntries &skipped)
{
    std::string out;
    if (skipped.folders > 0 || skipped.others > 0) {
        std::string what;
        if (skipped.folders > 0)
            what = std::to_string(skipped.folders) +
                   (skipped.folders == 1 ? " subfolder" : " subfolders");
        if (skipped.folders > 0 && skipped.others > 0) what += " and ";
        if (skipped.others > 0) {
            what += std::to_string(skipped.others);
            if (skipped.folders > 0)
                what += skipped.others == 1 ? " other entry" : " other entries";
            else
                what += skipped.others == 1 ? " entry that is not a regular file"
                                            : " entries that are not regular files";
        }
        const char *why = skipped.folders > 0 ? "velk check does not recurse into folders"
                                              : "velk check runs only regular files";
        out += "note: skipped " + what + " (" + why + ")\n";
    }
    if (skipped.hidden > 0)
        out += "note: skipped " + std::to_string(skipped.hidden) +
               (skipped.hidden == 1 ? " hidden or backup entry" : " hidden or backup entries") +
               " (--all-files runs them)\n";
    return out;
}

}  // namespace velk::cli
