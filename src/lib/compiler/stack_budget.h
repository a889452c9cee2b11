#pragma once
// How far down the current thread's call stack the recursive walks of the
// front end and the code generator may go. The bounds are taken once when a
// parse or a compile starts; each recursive step then costs one comparison.
#include <cstdint>

// The stack grows towards lower addresses on every platform the library
// builds for, so the budget is the lowest frame address still allowed.
struct StackBudget {
    uintptr_t floor;  // 0: no bound known, every depth is allowed
};

// The budget of the calling thread: its stack's lowest address plus a margin
// that holds the deepest non-recursive work done below a checked frame
// (message formatting, literal decoding).
StackBudget StackBudget_OfThisThread();

// True when the caller's frame lies below the budget's floor.
[[gnu::always_inline]] inline bool StackBudget_Exhausted(StackBudget budget)
{
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < budget.floor;
}
