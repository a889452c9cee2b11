#pragma once
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "cli/collect/collect.h"
#include "velk/utils/error.h"

// The record behind --last-failed and --failed-first: which cases failed or
// aborted when the same suites last ran. It is kept in the user's cache
// folder, never in a suite, so that no file appears among the cases.

namespace velk::cli {

// One record per set of suites.
struct FailureRecord {
    std::string path;                 // the record's file; empty: no cache folder is known
    std::vector<std::string> suites;  // the suite arguments, resolved
    std::set<std::string> failed;     // the keys of the cases that failed or aborted
    bool existed = false;             // the file was there when read
};

// The record of the suites, read from the cache folder: $XDG_CACHE_HOME
// (when it is an absolute path) or $HOME/.cache, then velk/last-failed/ and
// one file per set of suites. A record that does not exist yet is empty.
FailureRecord LastFailed_Read(const std::vector<std::string> &suites, const char *xdg_cache_home,
                              const char *home);

// The key of a case in the record: its suite, resolved, and its name.
std::string LastFailed_Key(const FailureRecord &record, const CaseFile &file);

// With named_only, the cases that the record names, or every case when it
// names none of them; else every case, those it names first (each part in
// the order given). *named gets whether the record named any.
std::vector<CaseFile> LastFailed_Order(const FailureRecord &record, std::vector<CaseFile> cases,
                                       bool named_only, bool *named);

// Updates the record after a run: the cases that ran (the first ran of
// cases) leave it or enter it as they passed or not (not_passed holds the
// paths of those that failed or aborted); a case that did not run keeps its
// entry while its file exists. A record that names no case is no file (an
// existing one is removed). After writing, the record folder is pruned
// (LastFailed_Prune). False after reporting into error when the record
// cannot be written.
bool LastFailed_Write(FailureRecord *record, const std::vector<CaseFile> &cases, size_t ran,
                      const std::vector<std::string> &not_passed, Error *error);

// Whether the case of a record's key is gone: its suite (one of the
// resolved suites) or, in a suite folder, its file no longer exists.
bool LastFailed_CaseGone(const std::vector<std::string> &suites, const std::string &key);

// Prunes the record folder, at most once an hour (now is the time): the
// records of other sets of suites are removed when one of their suites no
// longer exists, or, for records of an older velk that do not name their
// suites, when they were last written 30 days before now; a record whose
// suites all exist is kept however old. own names the record just written,
// which is kept.
void LastFailed_Prune(const std::string &folder, const std::string &own, time_t now);

}  // namespace velk::cli
