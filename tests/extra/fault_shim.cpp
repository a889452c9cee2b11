// Preloaded into velk-test (LD_PRELOAD) to stage file-system surprises
// deterministically. VELK_FAULT names the fault and VELK_FAULT_PATH the file
// it strikes (the path exactly as the runner opens it):
//   vanish         the file is unlinked just before it is opened, as if it
//                  went away between the folder listing and the loading
//   shrink         the file is cut to half its size right after its size
//                  was taken, so the read comes up short
//   read-error     the read fails with EIO
//   seek-error     the first seek fails with ESPIPE
//   tell-error     taking the position fails with EOVERFLOW
//   unknown-types  the folder listing reports no entry's type (DT_UNKNOWN),
//                  as some file systems do; no path is needed
//   no-threads     no thread can be started (EAGAIN), as under a process
//                  limit, which does not bind root; no path is needed
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The stream opened on the faulty file, once it is open.
FILE *faulty_stream = nullptr;
bool seek_failed = false;

bool fault_is(const char *name)
{
    const char *fault = getenv("VELK_FAULT");
    return fault != nullptr && strcmp(fault, name) == 0;
}

bool is_faulty_path(const char *path)
{
    const char *target = getenv("VELK_FAULT_PATH");
    return target != nullptr && path != nullptr && strcmp(path, target) == 0;
}

template <typename Fn>
Fn real(const char *symbol)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, symbol));
}

FILE *open_with(const char *symbol, const char *path, const char *mode)
{
    bool faulty = is_faulty_path(path);
    if (faulty && fault_is("vanish")) unlink(path);
    auto fn = real<FILE *(*)(const char *, const char *)>(symbol);
    FILE *fp = fn != nullptr ? fn(path, mode) : nullptr;
    if (faulty) faulty_stream = fp;
    return fp;
}

}  // namespace

extern "C" FILE *fopen(const char *path, const char *mode)
{
    return open_with("fopen", path, mode);
}

extern "C" FILE *fopen64(const char *path, const char *mode)
{
    return open_with("fopen64", path, mode);
}

extern "C" int fseek(FILE *fp, long offset, int whence)
{
    if (fp != nullptr && fp == faulty_stream && fault_is("seek-error") && !seek_failed) {
        seek_failed = true;
        errno = ESPIPE;
        return -1;
    }
    return real<int (*)(FILE *, long, int)>("fseek")(fp, offset, whence);
}

extern "C" long ftell(FILE *fp)
{
    if (fp != nullptr && fp == faulty_stream && fault_is("tell-error")) {
        errno = EOVERFLOW;
        return -1;
    }
    long pos = real<long (*)(FILE *)>("ftell")(fp);
    // The stream is read-only, so the file is cut through its path.
    if (fp != nullptr && fp == faulty_stream && fault_is("shrink") && pos > 0)
        if (truncate(getenv("VELK_FAULT_PATH"), pos / 2) != 0) return -1;
    return pos;
}

extern "C" size_t fread(void *ptr, size_t size, size_t n, FILE *fp)
{
    if (fp != nullptr && fp == faulty_stream && fault_is("read-error")) {
        errno = EIO;
        return 0;
    }
    return real<size_t (*)(void *, size_t, size_t, FILE *)>("fread")(ptr, size, n, fp);
}

extern "C" struct dirent *readdir(DIR *dir)
{
    struct dirent *entry = real<struct dirent *(*)(DIR *)>("readdir")(dir);
    if (entry != nullptr && fault_is("unknown-types")) entry->d_type = DT_UNKNOWN;
    return entry;
}

extern "C" struct dirent64 *readdir64(DIR *dir)
{
    struct dirent64 *entry = real<struct dirent64 *(*)(DIR *)>("readdir64")(dir);
    if (entry != nullptr && fault_is("unknown-types")) entry->d_type = DT_UNKNOWN;
    return entry;
}

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                              void *arg)
{
    if (fault_is("no-threads")) return EAGAIN;
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    return real<Create>("pthread_create")(thread, attr, start, arg);
}
