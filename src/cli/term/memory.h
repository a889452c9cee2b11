#pragma once

namespace velk::cli {

// Running out of memory ends in a message and an exit status, never in
// std::terminate. Throwing std::bad_alloc itself needs memory (the
// exception object), so a small reserve is held from the start: the first
// failed allocation gives it back and throws, and the handler that catches
// the exception takes the reserve again once the failed work has released
// its memory. A failure while no reserve is held cannot count on a throw
// succeeding (the runtime's own small pool for it may have been refused by
// the same limit): velk then says "Internal Error :: No memory." on
// standard error and exits with status 2 at once.

// Takes the reserve and makes operator new fail through it. Called once,
// first thing in main.
void Memory_Install();

// Takes the reserve again after a std::bad_alloc was caught and the memory
// of the work it stopped was released; false when none could be had (the
// next failure then ends the run).
bool Memory_Rearm();

}  // namespace velk::cli
