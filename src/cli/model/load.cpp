#include "cli/model/load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

namespace velk::cli {

namespace {

// Nearly every case file fits here, which saves a heap block per case.
constexpr size_t STACK_TEXT = 4096;

// Reads size bytes from fd into text; false on a short read or a failure.
bool read_whole(int fd, char *text, size_t size)
{
    while (size > 0) {
        ssize_t got = read(fd, text, size);
        if (got <= 0) return false;
        text += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// The Source of a text read whole: Source_FromString stops at a zero
// byte, so a text with one is left to Source_FromFile.
Source *source_of(const char *path, const char *text, size_t size)
{
    if (memchr(text, 0, size) != nullptr) return nullptr;
    Error error;
    Error_Init(&error);
    Source *file = Source_FromString(path, text, static_cast<int>(size), &error);
    Error_Free(&error);
    return file;
}

}  // namespace

Source *Load_CaseFile(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    Source *file = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < INT_MAX) {
        auto size = static_cast<size_t>(st.st_size);
        if (size <= STACK_TEXT) {
            char text[STACK_TEXT];
            if (read_whole(fd, text, size)) file = source_of(path, text, size);
        } else {
            std::string text(size, '\0');
            if (read_whole(fd, text.data(), size)) file = source_of(path, text.data(), size);
        }
    }
    close(fd);
    return file;
}

}  // namespace velk::cli
