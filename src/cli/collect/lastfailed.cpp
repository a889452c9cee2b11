#include "cli/collect/lastfailed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velk::cli {

namespace {

// The record's first line, so that a file of another kind or version is
// never read as one.
constexpr std::string_view RECORD_HEADER = "velk last-failed 1\n";

std::string resolved(const std::string &path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

// A file name for a set of suites: FNV-1a of their resolved paths.
std::string record_name(const std::vector<std::string> &suites)
{
    uint64_t hash = 14695981039346656037ull;
    for (const std::string &suite : suites) {
        for (unsigned char c : suite) hash = (hash ^ c) * 1099511628211ull;
        hash = (hash ^ 0) * 1099511628211ull;
    }
    char name[17];
    snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    return name;
}

std::string cache_folder(const char *xdg_cache_home, const char *home)
{
    if (xdg_cache_home != nullptr && xdg_cache_home[0] == '/') return xdg_cache_home;
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache";
    return "";
}

// Makes every missing folder of path, which ends in a name.
bool make_folders(const std::string &path, Error *error)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            Error_Report(error, false, "cannot make '%s' (%s)", folder.c_str(), strerror(errno));
            return false;
        }
    }
    return true;
}

// Writes the record beside its file and renames it over it, so that a run
// that stops midway, or one beside it, never leaves half a record. The
// record is velk's own file, not a user's: it needs none of the care with
// which a case is replaced.
bool write_record(const std::string &path, const std::string &text, Error *error)
{
    std::string temporary = path + "." + std::to_string(getpid()) + ".new";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = fd >= 0;
    for (size_t at = 0; written && at < text.size();) {
        ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) at += static_cast<size_t>(n);
    }
    int saved = errno;
    if (fd >= 0 && close(fd) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (written && rename(temporary.c_str(), path.c_str()) == 0) return true;
    if (written) saved = errno;
    if (fd >= 0) unlink(temporary.c_str());
    Error_Report(error, false, "cannot write '%s' (%s)", path.c_str(), strerror(saved));
    return false;
}

// The case's key into *key, whose buffer is reused from case to case.
void key_into(const FailureRecord &record, const CaseFile &file, std::string *key)
{
    key->assign(record.suites[static_cast<size_t>(file.suite)]);
    *key += '/';
    *key += file.name;
}

}  // namespace

FailureRecord LastFailed_Read(const std::vector<std::string> &suites, const char *xdg_cache_home,
                              const char *home)
{
    FailureRecord record;
    for (const std::string &suite : suites) record.suites.push_back(resolved(suite));
    std::string folder = cache_folder(xdg_cache_home, home);
    if (folder.empty()) return record;
    record.path = folder + "/velk/last-failed/" + record_name(record.suites);
    FILE *file = fopen(record.path.c_str(), "rb");
    if (file == nullptr) return record;
    record.existed = true;
    std::string text;
    char buffer[1 << 14];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    fclose(file);
    if (!text.starts_with(RECORD_HEADER)) return record;
    // Keys are NUL-terminated: a case name may hold any other byte.
    for (size_t at = RECORD_HEADER.size(); at < text.size();) {
        size_t end = text.find('\0', at);
        if (end == std::string::npos) break;
        record.failed.insert(text.substr(at, end - at));
        at = end + 1;
    }
    return record;
}

std::string LastFailed_Key(const FailureRecord &record, const CaseFile &file)
{
    std::string key;
    key_into(record, file, &key);
    return key;
}

std::vector<CaseFile> LastFailed_Order(const FailureRecord &record, std::vector<CaseFile> cases,
                                       bool named_only, bool *named)
{
    std::vector<CaseFile> first;
    std::vector<CaseFile> rest;
    std::string key;
    for (CaseFile &file : cases) {
        key_into(record, file, &key);
        (record.failed.count(key) > 0 ? first : rest).push_back(std::move(file));
    }
    *named = !first.empty();
    if (first.empty() || named_only) return first.empty() ? rest : first;
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

bool LastFailed_Write(FailureRecord *record, const std::vector<CaseFile> &cases, size_t ran,
                      const std::vector<std::string> &not_passed, Error *error)
{
    if (record->path.empty()) return true;
    std::set<std::string> failed(not_passed.begin(), not_passed.end());
    std::string key;
    for (size_t i = 0; i < ran && i < cases.size(); i++) {
        bool passed = failed.count(cases[i].path) == 0;
        // A passing case has nothing to leave in an empty record.
        if (passed && record->failed.empty()) continue;
        key_into(*record, cases[i], &key);
        if (passed)
            record->failed.erase(key);
        else
            record->failed.insert(key);
    }
    if (record->failed.empty() && !record->existed) return true;
    std::string text(RECORD_HEADER);
    for (const std::string &key : record->failed) {
        text += key;
        text += '\0';
    }
    if (!make_folders(record->path, error)) return false;
    return write_record(record->path, text, error);
}

}  // namespace velk::cli
