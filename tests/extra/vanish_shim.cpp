// Preloaded into velk-test (LD_PRELOAD) to make one file vanish between the
// folder listing and its loading, deterministically: when the program opens
// the path named by VELK_VANISH_PATH, the file is unlinked first and the
// real fopen then finds nothing.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using FopenFn = FILE *(*)(const char *, const char *);

void vanish_if_named(const char *path)
{
    const char *target = getenv("VELK_VANISH_PATH");
    if (target != nullptr && path != nullptr && strcmp(path, target) == 0)
        unlink(path);
}

FILE *open_with(const char *symbol, const char *path, const char *mode)
{
    vanish_if_named(path);
    FopenFn real = reinterpret_cast<FopenFn>(dlsym(RTLD_NEXT, symbol));
    return real != nullptr ? real(path, mode) : nullptr;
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
