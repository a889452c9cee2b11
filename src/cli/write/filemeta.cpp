#include "cli/write/filemeta.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velk::cli {

namespace {

constexpr const char *ACL_ACCESS = "system.posix_acl_access";

// Reads of the attributes before giving up when they keep changing between
// the listing and the values (another program setting or removing them).
constexpr int ATTRIBUTE_READ_ATTEMPTS = 8;

// The names of the extended attributes of the file at path; none where the
// file system has none. False with errno set.
bool list_attributes(const char *path, std::vector<std::string> *names)
{
    std::vector<char> list;
    ssize_t size = 0;
    do {
        size = llistxattr(path, nullptr, 0);
        if (size < 0) return errno == ENOTSUP;
        list.resize(static_cast<size_t>(size) + 1);
        size = llistxattr(path, list.data(), list.size() - 1);
    } while (size < 0 && errno == ERANGE);
    if (size < 0) return false;
    for (ssize_t i = 0; i < size; i += static_cast<ssize_t>(strlen(list.data() + i)) + 1)
        names->emplace_back(list.data() + i);
    return true;
}

// The value of the attribute name of the file at path. False with errno set
// (ENODATA when it has gone since it was listed).
bool read_attribute(const char *path, const std::string &name, std::string *value)
{
    ssize_t size = 0;
    do {
        size = lgetxattr(path, name.c_str(), nullptr, 0);
        if (size < 0) return false;
        value->resize(static_cast<size_t>(size) + 1);
        size = lgetxattr(path, name.c_str(), value->data(), value->size() - 1);
    } while (size < 0 && errno == ERANGE);
    if (size < 0) return false;
    value->resize(static_cast<size_t>(size));
    return true;
}

// Every attribute of the file at path with its value. False with errno set,
// and in *failed the attribute whose value could not be read (empty when the
// list could not be).
bool read_attributes(const char *path, FileMetadata *meta, std::string *failed)
{
    for (int attempt = 0; attempt < ATTRIBUTE_READ_ATTEMPTS; attempt++) {
        std::vector<std::string> names;
        failed->clear();
        if (!list_attributes(path, &names)) return false;
        meta->attributes.clear();
        bool gone = false;
        for (const std::string &name : names) {
            std::string value;
            if (!read_attribute(path, name, &value)) {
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

}  // namespace

bool Metadata_Read(const char *path, const struct stat &st, FileMetadata *meta, Error *error)
{
    meta->owner = st.st_uid;
    meta->group = st.st_gid;
    meta->mode = st.st_mode;
    std::string failed;
    if (read_attributes(path, meta, &failed)) return true;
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
