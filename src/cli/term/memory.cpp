#include "cli/term/memory.h"

#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "cli/term/status.h"

namespace velk::cli {

namespace {

// Enough for the exception object of a throw and the little a handler's
// message needs, on every thread that may fail at once; small enough to
// stay on the heap rather than in a mapping of its own.
constexpr size_t RESERVE_SIZE = size_t{64} << 10;
#ifdef __GLIBC__
constexpr int MMAP_THRESHOLD = 128 << 10;
#endif

// The process's one reserve: operator new's handler has no other way to
// reach it, and every thread shares the heap it stands for.
std::atomic<void *> reserve{nullptr};

void write_all(const char *text, size_t size)
{
    while (size > 0) {
        ssize_t n = write(STDERR_FILENO, text, size);
        if (n <= 0) return;
        text += n;
        size -= static_cast<size_t>(n);
    }
}

void on_no_memory()
{
    void *held = reserve.exchange(nullptr);
    if (held != nullptr) {
        free(held);
        throw std::bad_alloc();
    }
    // Without the reserve a throw has no memory for its exception object
    // either: the runtime's own emergency pool is not there when the same
    // limit refused it at start-up, and the throw would end in
    // std::terminate. The run ends here, with the message.
    // What was printed so far stands before the message; stdio allocates
    // nothing to write a buffer it already has.
    fflush(stdout);
    constexpr char MESSAGE[] = "velk: Internal Error :: No memory.\n";
    write_all(MESSAGE, sizeof MESSAGE - 1);
    _exit(STATUS_USAGE);
}

}  // namespace

void Memory_Install()
{
#ifdef __GLIBC__
    // glibc raises the size from which it maps a block of its own to the
    // largest mapped block freed so far. A very large case frees blocks of
    // many megabytes between its stages, so the blocks of the later stages
    // would come from the heap, whose freed pages stay resident under what
    // comes after: a fixed size (the default's starting value) gives every
    // large block's pages back when it is freed.
    mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD);
#endif
    Memory_Rearm();
    std::set_new_handler(on_no_memory);
}

bool Memory_Rearm()
{
    if (reserve.load() != nullptr) return true;
    void *taken = malloc(RESERVE_SIZE);
    if (taken == nullptr) return false;
    void *expected = nullptr;
    if (!reserve.compare_exchange_strong(expected, taken)) free(taken);
    return true;
}

}  // namespace velk::cli
