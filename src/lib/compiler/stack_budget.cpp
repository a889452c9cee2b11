#include "velk/compiler/stack_budget.h"

#include <pthread.h>
#include <sys/auxv.h>
#include <sys/resource.h>

// Internal to the library, kept out of the names a program linking it may use.
namespace velk_internal {

namespace {

// Kept free below the floor. The work done below the last checked frame is
// bounded: a 4 KB literal buffer, one formatted report, the builder's
// appends. Sanitizers enlarge every frame several times over.
#if defined(__SANITIZE_ADDRESS__)
constexpr uintptr_t MARGIN = uintptr_t{48} * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr uintptr_t MARGIN = uintptr_t{48} * 1024;
#else
constexpr uintptr_t MARGIN = uintptr_t{16} * 1024;
#endif
#else
constexpr uintptr_t MARGIN = uintptr_t{16} * 1024;
#endif

// An unlimited main-thread stack is taken as the usual 8 MB: the depth limit
// keeps every walk far inside that.
constexpr uintptr_t UNLIMITED_STACK = uintptr_t{8} * 1024 * 1024;

// Above the string the kernel puts at the very top of the main thread's
// stack there is only its end marker, so the page end above it is the top.
uintptr_t main_stack_top()
{
    uintptr_t execfn = static_cast<uintptr_t>(getauxval(AT_EXECFN));
    if (execfn == 0) return 0;
    constexpr uintptr_t PAGE = 4096;
    return (execfn + PAGE) & ~(PAGE - 1);
}

uintptr_t floor_above(uintptr_t low, uintptr_t here)
{
    uintptr_t floor = low + MARGIN;
    // A stack smaller than the margin still gets half of what is left, so
    // that shallow input goes through rather than failing at the first level.
    if (floor >= here) floor = low + (here - low) / 2;
    return floor;
}

// The floor of the calling thread: its stack's lowest address plus the
// margin, or 0 when its bounds cannot be known.
uintptr_t thread_floor(uintptr_t here)
{
    // The main thread: its stack reaches down from the top by at most the
    // stack limit. Reading that limit is one system call, far cheaper than
    // the memory-map scan pthread_getattr_np makes for the main thread.
    uintptr_t top = main_stack_top();
    struct rlimit limit;
    if (top != 0 && here < top && getrlimit(RLIMIT_STACK, &limit) == 0) {
        uintptr_t size = limit.rlim_cur == RLIM_INFINITY ? UNLIMITED_STACK
                                                         : static_cast<uintptr_t>(limit.rlim_cur);
        if (top - here < size) return floor_above(top - size, here);
    }

    // Any other thread: the bounds its creator gave it.
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void *addr = nullptr;
    size_t size = 0;
    size_t guard = 0;
    bool known = pthread_attr_getstack(&attr, &addr, &size) == 0 &&
                 pthread_attr_getguardsize(&attr, &guard) == 0;
    pthread_attr_destroy(&attr);
    uintptr_t low = reinterpret_cast<uintptr_t>(addr) + guard;
    if (!known || here <= low || here - low > size) return 0;
    return floor_above(low, here);
}

}  // namespace

bool StackBudget_Below(StackBudget *budget, uintptr_t here)
{
    if (budget->exact) return true;
    budget->floor = thread_floor(here);
    budget->exact = true;
    return here < budget->floor;
}

}  // namespace velk_internal
