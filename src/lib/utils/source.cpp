#include "velk/utils/source.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "velk/utils/assert.h"
#include "velk/utils/heap.h"

namespace velk {

// The size field is a 32-bit signed count, so no text can be longer.
constexpr long long SOURCE_MAX_SIZE = INT32_MAX;
static_assert(SOURCE_MAX_SIZE == 2147483647, "the too-big message quotes this number");

// Allocates the one block of a Source: header, name and its terminator
// (a lone zero byte when there is no name), body and its terminator. The
// body is left for the caller to fill. Null when the heap refuses.
static Source *allocate_source(const char *name, int size)
{
    size_t name_size = (name != nullptr ? strlen(name) : 0) + 1;
    size_t total = sizeof(Source) + name_size + static_cast<size_t>(size) + 1;
    Source *s = static_cast<Source *>(Heap_Malloc(total));
    if (s == nullptr) return nullptr;

    char *name_copy = reinterpret_cast<char *>(s + 1);
    name_copy[0] = '\0';
    if (name != nullptr) memcpy(name_copy, name, name_size);
    s->name = name != nullptr ? name_copy : nullptr;
    s->body = name_copy + name_size;
    s->body[size] = '\0';
    s->size = size;
    s->refs = 1;
    return s;
}

// Opens `file` for reading and reports why not; a missing file is the
// user's fault, every other reason is the system's.
static FILE *open_file(const char *file, Error *error)
{
    FILE *fp = fopen(file, "rb");
    if (fp == nullptr) {
        int code = errno;
        if (code == ENOENT)
            Error_Report(error, false, "File \"%s\" doesn't exist", file);
        else
            Error_Report(error, true, "Call to fopen failed (%s, errno = %d)", strerror(code),
                         code);
    }
    return fp;
}

// Finds the size of the open file and rewinds it. -1 after a report.
static long long measure_file(FILE *fp, const char *file, Error *error)
{
    if (fseek(fp, 0, SEEK_END) != 0) {
        int code = errno;
        Error_Report(error, true, "Call to fseek failed (%s, errno = %d)", strerror(code), code);
        return -1;
    }
    long pos = ftell(fp);
    if (pos < 0) {
        int code = errno;
        Error_Report(error, true, "Call to ftell failed (%s, errno = %d)", strerror(code), code);
        return -1;
    }
    if (pos > SOURCE_MAX_SIZE) {
        Error_Report(error, true,
                     "File \"%s\" is too big (%lld bytes, the largest supported size is "
                     "2147483647 bytes)",
                     file, static_cast<long long>(pos));
        return -1;
    }
    if (fseek(fp, 0, SEEK_SET) != 0) {
        int code = errno;
        Error_Report(error, true, "Call to fseek failed (%s, errno = %d)", strerror(code), code);
        return -1;
    }
    return pos;
}

// Reads the open file whole into a new Source named after its path.
static Source *read_file(FILE *fp, const char *file, Error *error)
{
    long long size = measure_file(fp, file, error);
    if (size < 0) return nullptr;

    Source *s = allocate_source(file, static_cast<int>(size));
    if (s == nullptr) {
        Error_Report(error, true, "No memory");
        return nullptr;
    }
    // A short read at the end of the file leaves errno alone: clear it so that
    // the report does not quote an older failure.
    errno = 0;
    size_t count = fread(s->body, 1, static_cast<size_t>(size), fp);
    if (count < static_cast<size_t>(size)) {
        int code = errno;
        Error_Report(error, true,
                     "Call to fread failed, %d bytes out of %d were read (%s, errno = %d)",
                     static_cast<int>(count), s->size, strerror(code), code);
        Heap_Free(s);
        return nullptr;
    }
    return s;
}

Source *Source_FromFile(const char *file, Error *error)
{
    VELK_ASSERT(file != NULL);
    FILE *fp = open_file(file, error);
    if (fp == nullptr) return nullptr;
    Source *s = read_file(fp, file, error);
    fclose(fp);
    return s;
}

Source *Source_FromString(const char *name, const char *body, int size, Error *error)
{
    VELK_ASSERT(body != NULL);
    size_t length = size < 0 ? strlen(body) : strnlen(body, static_cast<size_t>(size));
    if (size < 0) {
        // The block also holds the header and the name, so a longer text
        // cannot be described by the 32-bit size either.
        if (length > static_cast<size_t>(SOURCE_MAX_SIZE)) {
            Error_Report(error, true, "No memory");
            return nullptr;
        }
        size = static_cast<int>(length);
    }

    Source *s = allocate_source(name, size);
    if (s == nullptr) {
        Error_Report(error, true, "No memory");
        return nullptr;
    }
    // Copied as a string: bytes after an embedded zero read as zeros.
    memcpy(s->body, body, length);
    // Nearly every text holds no zero byte: then there is nothing to fill.
    if (length < static_cast<size_t>(size))
        memset(s->body + length, 0, static_cast<size_t>(size) - length);
    return s;
}

Source *Source_Copy(Source *s)
{
    VELK_ASSERT(s != NULL);
    s->refs++;
    return s;
}

void Source_Free(Source *s)
{
    VELK_ASSERT(s != NULL);
    s->refs--;
    VELK_ASSERT(s->refs >= 0);
    if (s->refs == 0) Heap_Free(s);
}

const char *Source_GetName(Source *s)
{
    VELK_ASSERT(s != NULL);
    return s->name;
}

const char *Source_GetBody(Source *s)
{
    VELK_ASSERT(s != NULL);
    return s->body;
}

int Source_GetSize(Source *s)
{
    VELK_ASSERT(s != NULL);
    return s->size;
}

}  // namespace velk
