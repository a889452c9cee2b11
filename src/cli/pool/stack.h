#pragma once
#include <cstddef>

// The stack a case runs on. The library's recursive walks stop, with a
// diagnostic, where the stack of the thread that runs them ends, as they
// read its bounds; so whatever thread runs a case must really have the stack
// those bounds promise, or a deep case ends in a signal instead.

namespace velk::cli {

// Each worker's stack: the library's deepest accepted input needs far less,
// and only the pages used are ever committed.
constexpr size_t WORKER_STACK_SIZE = size_t{64} << 20;

// The smallest stack a thread of its own is started with before a run falls
// back to the main thread.
constexpr size_t SMALLEST_THREAD_STACK = size_t{256} << 10;

// Runs fn(arg) to its end on a thread of its own with WORKER_STACK_SIZE of
// stack or, when the system refuses that (an address-space limit), the
// largest smaller stack it grants, down to SMALLEST_THREAD_STACK. When no
// thread can be had at all, fn runs on the calling (main) thread; under an
// address-space limit the stack limit then promises more than the limit may
// let the stack grow to, so the stack is first grown to what the address
// space allows (half of what is left, at most the stack limit) and the
// stack limit lowered to that until fn returns.
void Stack_Run(void *(*fn)(void *), void *arg);

}  // namespace velk::cli
