#pragma once
// How far down the current thread's call stack the recursive walks of the
// front end and the code generator may go, checked with one comparison at
// each recursive step. Most programs never nest deep enough to need the
// thread's real stack bounds: a walk starts with a provisional floor a
// little below its first frame, and reads the bounds (once per parse or
// compile) only when it gets there.
#include <cstdint>

// Internal to the library, kept out of the names a program linking it may use.
namespace velk_internal {

// The stack grows towards lower addresses on every platform the library
// builds for, so the budget is the lowest frame address still allowed.
struct StackBudget {
    uintptr_t floor;  // 0: no bound, every depth is allowed
    bool exact;       // floor comes from the thread's stack bounds
};

// How far below its first frame a walk goes before it reads the thread's
// stack bounds: far less than any stack of 64 KB has left where a parse or a
// compile starts (the margin kept below the floor must still fit under it),
// and deeper than nearly every program nests (some 50 levels).
constexpr uintptr_t STACK_BUDGET_PROVISIONAL_DEPTH = uintptr_t{8} * 1024;

// The provisional budget of a walk that starts in the caller's frame. Inline,
// as every parse and compile starts one: the frame read is then the caller's.
[[gnu::always_inline]] inline StackBudget StackBudget_Start()
{
    uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    constexpr uintptr_t depth = STACK_BUDGET_PROVISIONAL_DEPTH;
    return StackBudget{here > depth ? here - depth : 0, false};
}

// Called when a frame at `here` lies below the floor: takes the thread's
// real bounds if the floor was provisional, and tells whether `here` is
// still below it.
bool StackBudget_Below(StackBudget *budget, uintptr_t here);

// True when the caller's frame lies below the budget's floor.
[[gnu::always_inline]] inline bool StackBudget_Exhausted(StackBudget *budget)
{
    uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return here < budget->floor && StackBudget_Below(budget, here);
}

}  // namespace velk_internal
