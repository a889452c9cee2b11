#include "cli/pool/stack.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <alloca.h>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace velk::cli {

namespace {

constexpr size_t PAGE = 4096;

// The main thread's stack as the kernel maps it when the program starts.
constexpr size_t STACK_MAPPED_AT_START = size_t{128} << 10;

// The address space the process may still map, or SIZE_MAX without a
// limit. Read with plain system calls: near the limit a stdio stream may
// find no memory for its buffer, and a size that cannot be read counts as
// nothing left rather than as no limit.
size_t address_space_left()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[64];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return 0;
    text[got] = '\0';
    char *end = nullptr;
    unsigned long pages = strtoul(text, &end, 10);
    if (end == text) return 0;
    size_t mapped = static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t cap = static_cast<size_t>(limit.rlim_cur);
    return mapped >= cap ? 0 : cap - mapped;
}

bool run_on_thread(void *(*fn)(void *), void *arg, size_t stack)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t thread;
    bool started = pthread_attr_setstacksize(&attr, stack) == 0 &&
                   pthread_create(&thread, &attr, fn, arg) == 0;
    pthread_attr_destroy(&attr);
    if (started) pthread_join(thread, nullptr);
    return started;
}

// Touches every page of the bytes below the caller's frame, from the top
// down, so that the kernel maps them now (the stack never shrinks) rather
// than failing to when a deep walk reaches them.
[[gnu::noinline]] void grow_stack(size_t bytes)
{
    auto *block = static_cast<volatile char *>(alloca(bytes));
    for (size_t at = bytes; at >= PAGE; at -= PAGE) block[at - PAGE] = 0;
}

// Runs fn on the main thread with a stack limit it can trust.
void run_on_main_thread(void *(*fn)(void *), void *arg)
{
    struct rlimit stack;
    size_t left = address_space_left();
    uintptr_t top = (static_cast<uintptr_t>(getauxval(AT_EXECFN)) + PAGE) & ~(PAGE - 1);
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (left == SIZE_MAX || getrlimit(RLIMIT_STACK, &stack) != 0 || top <= here) {
        fn(arg);
        return;
    }
    // The library takes an unlimited stack as the usual 8 MB.
    size_t promised =
        stack.rlim_cur == RLIM_INFINITY ? size_t{8} << 20 : static_cast<size_t>(stack.rlim_cur);
    size_t used = top - here;
    // Half of what is left stays for the cases' memory; a page of slack
    // for the frames between here and grow_stack's block.
    size_t grow = left / 2;
    if (used + grow + PAGE > promised) grow = promised > used + PAGE ? promised - used - PAGE : 0;
    grow &= ~(PAGE - 1);
    if (grow > 0) grow_stack(grow);
    // Never below what the system maps for the stack at the start: that
    // much is there (and counted as mapped) however little is left, and a
    // limit under the frames already in use would leave the library no
    // bound it can read at all.
    struct rlimit lowered = stack;
    lowered.rlim_cur = static_cast<rlim_t>(std::max(used + grow, STACK_MAPPED_AT_START));
    bool lower = lowered.rlim_cur < stack.rlim_cur && setrlimit(RLIMIT_STACK, &lowered) == 0;
    fn(arg);
    if (lower) setrlimit(RLIMIT_STACK, &stack);
}

}  // namespace

void Stack_Run(void *(*fn)(void *), void *arg)
{
    // What is reserved for a thread's stack is its whole size: a stack
    // that leaves the cases no memory would only turn signals into aborts.
    size_t left = address_space_left();
    size_t size = WORKER_STACK_SIZE;
    while (size > SMALLEST_THREAD_STACK && left != SIZE_MAX && size > left / 2) size /= 2;
    for (; size >= SMALLEST_THREAD_STACK; size /= 2)
        if (run_on_thread(fn, arg, size)) return;
    run_on_main_thread(fn, arg);
}

}  // namespace velk::cli
