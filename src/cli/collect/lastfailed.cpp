#include "cli/collect/lastfailed.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace velk::cli {

namespace {

// The record's first line, so that a file of another kind or version is
// never read as one. After it come the record's suites, each ended by a
// zero byte, an empty entry, and the keys of the failed cases, each ended
// by a zero byte (a case name may hold any other byte). A record of an
// older velk holds the keys alone, after its own first line.
constexpr std::string_view RECORD_HEADER = "velk last-failed 2\n";
constexpr std::string_view KEYS_ONLY_HEADER = "velk last-failed 1\n";

// The record folder is pruned when a record is written, at most once in
// this many seconds (the time of a stamp file in it says when it was last).
constexpr time_t PRUNE_EVERY = time_t{60} * 60;
constexpr const char *PRUNE_STAMP = ".pruned";
// A record whose suites cannot be told (one of an older velk) is removed
// when it has not been written for this long; one whose suites all exist
// is never removed, one whose suites are gone is removed at once.
constexpr time_t KEEP_UNKNOWN = time_t{30} * 24 * 60 * 60;
// A record's temporary file left by a run that was killed.
constexpr time_t KEEP_TEMPORARY = time_t{24} * 60 * 60;

// A record file's content.
struct RecordText {
    bool known = false;       // a record of this velk or an older one
    bool has_suites = false;  // it names its suites
    std::vector<std::string> suites;
    std::vector<std::string> keys;
};

RecordText parse_record(const std::string &text)
{
    RecordText out;
    size_t at;
    if (text.starts_with(RECORD_HEADER)) {
        out.has_suites = true;
        at = RECORD_HEADER.size();
    } else if (text.starts_with(KEYS_ONLY_HEADER)) {
        at = KEYS_ONLY_HEADER.size();
    } else {
        return out;
    }
    out.known = true;
    bool in_suites = out.has_suites;
    while (at < text.size()) {
        size_t end = text.find('\0', at);
        if (end == std::string::npos) break;
        std::string entry = text.substr(at, end - at);
        at = end + 1;
        if (in_suites && entry.empty())
            in_suites = false;
        else
            (in_suites ? out.suites : out.keys).push_back(std::move(entry));
    }
    return out;
}

bool read_file(const std::string &path, std::string *text)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    char buffer[1 << 14];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) text->append(buffer, n);
    fclose(file);
    return true;
}

// Whether nothing is at path any more (an error that does not say so,
// such as a folder that cannot be searched, is no proof).
bool gone(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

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
    std::string text;
    if (!read_file(record.path, &text)) return record;
    record.existed = true;
    RecordText read = parse_record(text);
    // Another set of suites whose name is the same (a collision of the
    // name's hash) has a record that is not this one's.
    if (read.has_suites && read.suites != record.suites) return record;
    record.failed.insert(read.keys.begin(), read.keys.end());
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
    std::set<std::string> kept_by_run;  // the keys of the cases that failed in this run
    std::string key;
    for (size_t i = 0; i < ran && i < cases.size(); i++) {
        bool passed = failed.count(cases[i].path) == 0;
        // A passing case has nothing to leave in an empty record.
        if (passed && record->failed.empty()) continue;
        key_into(*record, cases[i], &key);
        if (passed) {
            record->failed.erase(key);
        } else {
            record->failed.insert(key);
            kept_by_run.insert(key);
        }
    }
    // The entries of cases that this run did not see, and that are gone.
    for (auto it = record->failed.begin(); it != record->failed.end();) {
        if (kept_by_run.count(*it) == 0 && LastFailed_CaseGone(record->suites, *it))
            it = record->failed.erase(it);
        else
            ++it;
    }
    if (record->failed.empty()) {
        // A record that names no case is no file at all.
        if (record->existed && unlink(record->path.c_str()) != 0 && errno != ENOENT) {
            Error_Report(error, false, "cannot remove '%s' (%s)", record->path.c_str(),
                         strerror(errno));
            return false;
        }
        return true;
    }
    std::string text(RECORD_HEADER);
    for (const std::string &suite : record->suites) {
        text += suite;
        text += '\0';
    }
    text += '\0';
    for (const std::string &failed_key : record->failed) {
        text += failed_key;
        text += '\0';
    }
    if (!make_folders(record->path, error)) return false;
    if (!write_record(record->path, text, error)) return false;
    size_t slash = record->path.rfind('/');
    LastFailed_Prune(record->path.substr(0, slash), record->path.substr(slash + 1), time(nullptr));
    return true;
}

bool LastFailed_CaseGone(const std::vector<std::string> &suites, const std::string &key)
{
    // The suite the key is under: the longest that it starts with, as a
    // file named as a suite may stand in a folder named as another.
    const std::string *suite = nullptr;
    for (const std::string &s : suites)
        if (key.size() > s.size() && key.starts_with(s) && key[s.size()] == '/' &&
            (suite == nullptr || s.size() > suite->size()))
            suite = &s;
    if (suite == nullptr) return false;
    struct stat st;
    if (stat(suite->c_str(), &st) != 0) return gone(*suite);
    // A suite that is a file is its one case: its key is not a path.
    if (S_ISREG(st.st_mode)) return false;
    return gone(key);
}

void LastFailed_Prune(const std::string &folder, const std::string &own, time_t now)
{
    std::string stamp = folder + "/" + PRUNE_STAMP;
    struct stat st;
    if (stat(stamp.c_str(), &st) == 0 && st.st_mtime <= now && now - st.st_mtime < PRUNE_EVERY)
        return;
    int fd = open(stamp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    futimens(fd, nullptr);
    close(fd);
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> remove;
    while (const dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        std::string path = folder + "/" + name;
        if (name == own || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        time_t age = now - st.st_mtime;
        // write_record's temporary files, "NAME.PID.new".
        if (name.ends_with(".new")) {
            if (age > KEEP_TEMPORARY) remove.push_back(path);
            continue;
        }
        if (name.size() != 16 || name.find_first_not_of("0123456789abcdef") != std::string::npos)
            continue;
        std::string text;
        if (!read_file(path, &text)) continue;
        RecordText record = parse_record(text);
        bool dead = false;
        if (record.has_suites) {
            for (const std::string &suite : record.suites) dead = dead || gone(suite);
        } else {
            dead = age > KEEP_UNKNOWN;
        }
        if (dead) remove.push_back(path);
    }
    closedir(dir);
    for (const std::string &path : remove) unlink(path.c_str());
}

}  // namespace velk::cli
