#pragma once
#include <csignal>
#include <string>
#include <vector>

#include "cli/reduce/judge.h"

// The reduction loop of velk reduce: every pass's proposals tried in order
// on the best text so far, the first interesting one taken, until a whole
// round of passes takes none.

namespace velk::cli {

// Decides which of a batch of texts are interesting. A batch holds at most
// as many texts as the tester has jobs; they may be tried at once.
class Tester {
   public:
    virtual ~Tester() = default;
    // Sets (*interesting)[i] for each texts[i]; false when the run was
    // interrupted and the answers are not to be trusted.
    virtual bool Test(const std::vector<std::string> &texts, std::vector<char> *interesting) = 0;
    virtual int Jobs() const = 0;
};

// What the loop reports while it runs (and once at its end, with done).
struct ReduceProgress {
    size_t size = 0;      // bytes of the best text
    size_t original = 0;  // bytes of the input
    long tries = 0;       // texts tested
    double seconds = 0;   // since the start
    bool done = false;
};
using ProgressFn = void (*)(const ReduceProgress &progress, void *context);

struct ReduceRun {
    InputKind kind = InputKind::SOURCE;
    Tester *tester = nullptr;
    ProgressFn progress = nullptr;  // may be null
    void *progress_context = nullptr;
    // Set from a signal handler: the loop stops at the next batch.
    const volatile sig_atomic_t *stop = nullptr;
};

// The smallest interesting text the passes reach from input, which must be
// interesting itself; *tries gets the number of texts tested.
std::string Reduce_Loop(const std::string &input, const ReduceRun &run, long *tries);

}  // namespace velk::cli
