#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "velk/utils/error.h"

// Collecting the cases of velk check: the regular files of its suite
// arguments, selected by globs, in one fixed order.

namespace velk::cli {

// One test-case file to run.
struct CaseFile {
    std::string path;  // as the case is shown: SUITE/NAME, or the file as given
    std::string name;  // the file name, or with -r its path under the SUITE folder
    int suite;         // index of the SUITE argument it came from
    bool listed;       // found in a folder, where a symbolic link is no case
};

// The entries of suite folders that are not run although their name was
// selected: subfolders (velk check, like velk-test, does not recurse) and
// anything else that is not a regular file (symbolic links, devices, pipes).
struct SkippedEntries {
    long folders = 0;
    long others = 0;
    long hidden = 0;  // hidden entries (".name") and backups ("name~"), unless all_files
    std::vector<std::string> too_long;  // names whose path is too long, in listing order
};

// What selects the cases of the suites.
struct CaseSelection {
    std::vector<std::string> filters;  // globs on the file name (or -r path); none: all
    bool recursive = false;            // the regular files of subfolders too
    bool all_files = false;            // hidden entries and backups too, as velk-test runs them
};
// Case paths must be shorter, as for velk-test, whose path buffer is this large.
constexpr size_t MAX_CASE_PATH = 1024;

// Whether a folder entry is passed over unless all_files is given: a hidden
// entry (".git", ".case.velk.swp") or an editor's backup ("case.velk~").
bool Check_IsHiddenOrBackup(std::string_view name);

// Where the cases of a SUITE folder go while the folder is still being
// listed, so that they can start before the listing ends: in the order the
// system lists them, in runs of at most batch consecutive ones. Used only
// for one SUITE folder without -r; any other collection ignores it.
struct CaseStream {
    size_t batch = 64;
    // Takes each run of cases; last is set on the final call.
    std::function<void(std::vector<CaseFile> &&cases, bool last)> take;
    // Filled when the cases went here: the position in listing order of
    // each case, in path order (the order *cases would have had).
    std::vector<uint32_t> order;
    bool used = false;  // the cases went here, and *cases stays empty
};

// The regular files of every suite argument (a folder's regular entries,
// with recursive those of its subfolders too, or the file itself), kept
// when their file name or name matches one of the globs (all are kept
// without globs), sorted by path, each path once. In folders, hidden entries
// and backups are passed over (and -r enters no hidden folder) unless
// selection.all_files; a SUITE named itself always runs. The selected entries that
// are not run are counted into *skipped; (*matched)[i] counts the cases
// that filters[i] selected. False after reporting a suite that is neither a
// readable folder nor a regular file. With a stream, the cases of a single
// SUITE folder (without -r) go to it as they are listed.
bool Check_CollectCases(const std::vector<std::string> &suites, const CaseSelection &selection,
                        std::vector<CaseFile> *cases, SkippedEntries *skipped,
                        std::vector<long> *matched, Error *error, CaseStream *stream = nullptr);

// One kind of skipped entry: how many, its name for one and for several,
// and what would run them.
struct SkippedKind {
    long count;
    const char *one;
    const char *many;
    const char *why;
};

// The kinds of skipped, in the order they are told: subfolders, entries
// that are not regular files, hidden entries and backups. The one table
// of their words, for the closing note and for a run in which no case ran.
std::array<SkippedKind, 3> Check_SkippedKinds(const SkippedEntries &skipped);

// The closing note about skipped entries, with its line feed, or nothing
// when none were skipped.
std::string Check_SkippedNote(const SkippedEntries &skipped);

}  // namespace velk::cli
