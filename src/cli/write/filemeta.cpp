#include "cli/write/filemeta.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace velk::cli {

namespace {

constexpr const char *ACL_ACCESS = "system.posix_acl_access";

// Reads of the attributes before giving up when they keep changing between
// the listing and the values (another program setting or removing them).
constexpr int ATTRIBUTE_READ_ATTEMPTS = 8;

// How a file is named to the attribute calls: by its path, a symbolic link
// not followed, or as a file held open, through the link /proc gives each
// descriptor (followed to the file, which may have no name any more).
struct Named {
    const char *path;
    bool held;
};

ssize_t list_xattr(Named file, char *list, size_t size)
{
    return file.held ? listxattr(file.path, list, size) : llistxattr(file.path, list, size);
}

ssize_t get_xattr(Named file, const char *name, void *value, size_t size)
{
    return file.held ? getxattr(file.path, name, value, size)
                     : lgetxattr(file.path, name, value, size);
}

// The names of the extended attributes of the file; none where the file
// system has none. False with errno set.
bool list_attributes(Named file, std::vector<std::string> *names)
{
    std::vector<char> list;
    ssize_t size = 0;
    do {
        size = list_xattr(file, nullptr, 0);
        if (size < 0) return errno == ENOTSUP;
        list.resize(static_cast<size_t>(size) + 1);
        size = list_xattr(file, list.data(), list.size() - 1);
    } while (size < 0 && errno == ERANGE);
    if (size < 0) return false;
    for (ssize_t i = 0; i < size; i += static_cast<ssize_t>(strlen(list.data() + i)) + 1)
        names->emplace_back(list.data() + i);
    return true;
}

// The value of the attribute name of the file. False with errno set
// (ENODATA when it has gone since it was listed).
bool read_attribute(Named file, const std::string &name, std::string *value)
{
    ssize_t size = 0;
    do {
        size = get_xattr(file, name.c_str(), nullptr, 0);
        if (size < 0) return false;
        value->resize(static_cast<size_t>(size) + 1);
        size = get_xattr(file, name.c_str(), value->data(), value->size() - 1);
    } while (size < 0 && errno == ERANGE);
    if (size < 0) return false;
    value->resize(static_cast<size_t>(size));
    return true;
}

// Every attribute of the file with its value. False with errno set, and in
// *failed the attribute whose value could not be read (empty when the list
// could not be).
bool read_attributes(Named file, FileMetadata *meta, std::string *failed)
{
    for (int attempt = 0; attempt < ATTRIBUTE_READ_ATTEMPTS; attempt++) {
        std::vector<std::string> names;
        failed->clear();
        if (!list_attributes(file, &names)) return false;
        meta->attributes.clear();
        bool gone = false;
        for (const std::string &name : names) {
            std::string value;
            if (!read_attribute(file, name, &value)) {
                *failed = name;
                if (errno != ENODATA) return false;
                gone = true;
                break;
            }
            meta->attributes.emplace_back(name, std::move(value));
        }
        if (!gone) return true;
    }
    return false;
}

// The name through which the file held open as fd is reached.
std::string held_name(int fd)
{
    return "/proc/thread-self/fd/" + std::to_string(fd);
}

using Attributes = std::map<std::string, std::string>;

Attributes attribute_map(const FileMetadata &meta)
{
    return Attributes(meta.attributes.begin(), meta.attributes.end());
}

const std::string *find(const Attributes &attributes, const std::string &name)
{
    auto at = attributes.find(name);
    return at == attributes.end() ? nullptr : &at->second;
}

bool same_value(const std::string *a, const std::string *b)
{
    return a == nullptr ? b == nullptr : b != nullptr && *a == *b;
}

// What a change of metadata is made of, and where it goes: the file that
// changed from was to now, and the file reached as file, which had base
// then and has fresh now.
struct Change {
    const Attributes &was;
    const Attributes &now;
    const Attributes &base;
    const Attributes &fresh;
};

// Carries the attribute name from was to now onto the file reached as file,
// if it still has the value it had.
bool carry_attribute(const std::string &file, const std::string &name, const Change &change,
                     const char *target, Error *error)
{
    const std::string *value = find(change.now, name);
    if (same_value(find(change.was, name), value) ||
        !same_value(find(change.base, name), find(change.fresh, name)))
        return true;
    int done = value != nullptr
                   ? setxattr(file.c_str(), name.c_str(), value->data(), value->size(), 0)
                   : removexattr(file.c_str(), name.c_str());
    if (done == 0 || (value == nullptr && errno == ENODATA)) return true;
    Error_Report(error, true, "cannot copy the extended attribute '%s' of '%s' (%s)", name.c_str(),
                 target, strerror(errno));
    return false;
}

}  // namespace

bool Metadata_ReadHeld(int fd, FileMetadata *meta)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    meta->owner = st.st_uid;
    meta->group = st.st_gid;
    meta->mode = st.st_mode;
    std::string name = held_name(fd);
    std::string failed;
    return read_attributes({name.c_str(), true}, meta, &failed);
}

bool Metadata_Carry(int fd, const FileMetadata &was, const FileMetadata &now,
                    const FileMetadata &base, const char *target, Error *error)
{
    FileMetadata fresh;
    if (!Metadata_ReadHeld(fd, &fresh)) {
        Error_Report(error, true, "cannot keep the permissions of '%s' (%s)", target,
                     strerror(errno));
        return false;
    }
    std::string file = held_name(fd);
    bool owner = (now.owner != was.owner || now.group != was.group) && fresh.owner == was.owner &&
                 fresh.group == was.group;
    if (owner && chown(file.c_str(), now.owner, now.group) != 0) {
        Error_Report(error, true, "cannot keep the owner and group of '%s' (%s)", target,
                     strerror(errno));
        return false;
    }
    // A change of owner clears the set-user-ID bit: the mode is given again.
    bool mode = now.mode != was.mode && fresh.mode == base.mode;
    if ((owner || mode) && chmod(file.c_str(), (mode ? now.mode : fresh.mode) & 07777) != 0) {
        Error_Report(error, true, "cannot keep the permissions of '%s' (%s)", target,
                     strerror(errno));
        return false;
    }
    Attributes before = attribute_map(was);
    Attributes after = attribute_map(now);
    Attributes had = attribute_map(base);
    Attributes current = attribute_map(fresh);
    Change change = {before, after, had, current};
    Attributes names = before;
    names.insert(after.begin(), after.end());
    // The ACL last, since setting the mode rewrites its mask.
    for (const auto &entry : names)
        if (entry.first != ACL_ACCESS && !carry_attribute(file, entry.first, change, target, error))
            return false;
    return carry_attribute(file, ACL_ACCESS, change, target, error);
}

bool Metadata_Read(const char *path, const struct stat &st, FileMetadata *meta, Error *error)
{
    meta->owner = st.st_uid;
    meta->group = st.st_gid;
    meta->mode = st.st_mode;
    std::string failed;
    if (read_attributes({path, false}, meta, &failed)) return true;
    if (error == nullptr) return false;
    if (failed.empty())
        Error_Report(error, true, "cannot list the extended attributes of '%s' (%s)", path,
                     strerror(errno));
    else
        Error_Report(error, true, "cannot copy the extended attribute '%s' of '%s' (%s)",
                     failed.c_str(), path, strerror(errno));
    return false;
}

bool Metadata_Give(int fd, const FileMetadata &meta, const char *target, const char *temp_path,
                   Error *error)
{
    struct stat now;
    if (fstat(fd, &now) != 0) {
        Error_Report(error, true, "cannot write '%s' (%s)", temp_path, strerror(errno));
        return false;
    }
    if ((now.st_uid != meta.owner || now.st_gid != meta.group) &&
        fchown(fd, meta.owner, meta.group) != 0) {
        Error_Report(error, true, "cannot keep the owner and group of '%s' (%s)", target,
                     strerror(errno));
        return false;
    }
    if (fchmod(fd, meta.mode & 07777) != 0) {
        Error_Report(error, true, "cannot keep the permissions of '%s' (%s)", target,
                     strerror(errno));
        return false;
    }
    bool has_acl = false;
    for (const auto &[name, value] : meta.attributes) {
        has_acl = has_acl || name == ACL_ACCESS;
        if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) {
            Error_Report(error, true, "cannot copy the extended attribute '%s' of '%s' (%s)",
                         name.c_str(), target, strerror(errno));
            return false;
        }
    }
    if (!has_acl && fremovexattr(fd, ACL_ACCESS) != 0 && errno != ENODATA && errno != ENOTSUP) {
        Error_Report(error, true, "cannot drop the inherited ACL of '%s' (%s)", temp_path,
                     strerror(errno));
        return false;
    }
    return true;
}

bool Metadata_Same(const FileMetadata &a, const FileMetadata &b)
{
    if (a.owner != b.owner || a.group != b.group || a.mode != b.mode) return false;
    // The order of the listing is the file system's, not part of the file.
    auto sorted = [](std::vector<std::pair<std::string, std::string>> attributes) {
        std::sort(attributes.begin(), attributes.end());
        return attributes;
    };
    return sorted(a.attributes) == sorted(b.attributes);
}

}  // namespace velk::cli
