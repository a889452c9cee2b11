#include "cli/reduce/command.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "cli/write/atomicfile.h"
#include "cli/command/options.h"
#include "cli/model/chars.h"
#include "cli/term/message.h"
#include "cli/term/output.h"
#include "cli/reduce/engine.h"
#include "cli/reduce/testers.h"
#include "cli/command/translate.h"

namespace velk::cli {

namespace {

// Exit status of a run that Ctrl-C (or SIGTERM) ended, its best result written.
constexpr int STATUS_INTERRUPTED = 130;

// Set by SIGINT and SIGTERM while the search runs; the search stops at its
// next batch, and the best text so far is written.
volatile sig_atomic_t stop_requested = 0;

void request_stop(int)
{
    stop_requested = 1;
}

// Catches SIGINT and SIGTERM for as long as it lives, then gives back the
// handlers that were there (velk's, which remove temporary files).
class StopOnSignals {
   public:
    StopOnSignals()
    {
        struct sigaction action = {};
        action.sa_handler = request_stop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &old_int_);
        sigaction(SIGTERM, &action, &old_term_);
    }
    ~StopOnSignals()
    {
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGTERM, &old_term_, nullptr);
    }
    StopOnSignals(const StopOnSignals &) = delete;
    StopOnSignals &operator=(const StopOnSignals &) = delete;

   private:
    struct sigaction old_int_ = {};
    struct sigaction old_term_ = {};
};

void fail(const Style &style, const std::string &message)
{
    fprintf(stderr, "%s %s\n", Paint(style.err, Colour::RED, "velk:").c_str(),
            Printable(message).c_str());
}

// The candidates tried at a time: one unless --jobs says.
int jobs_of(const CliOptions &options)
{
    return options.jobs == 0 ? 1 : options.jobs;
}

struct ProgressLine {
    bool terminal = false;
    double last_line = -1;
};

void show_progress(const ReduceProgress &p, void *context)
{
    auto *line = static_cast<ProgressLine *>(context);
    // Off a terminal, a line a second.
    if (!line->terminal && !p.done && p.seconds - line->last_line < 1) return;
    line->last_line = p.seconds;
    double rate = p.seconds > 0 ? static_cast<double>(p.tries) / p.seconds : 0;
    fprintf(stderr, "%svelk reduce: %zu bytes (from %zu), %ld tries, %.0f tries/s%s",
            line->terminal ? "\r" : "", p.size, p.original, p.tries, rate,
            line->terminal ? (p.done ? "\033[K\n" : "\033[K") : "\n");
    fflush(stderr);
}

// Everything the search thread needs and gives back.
struct Search {
    const CliOptions *options = nullptr;
    std::string input;
    InputKind kind = InputKind::SOURCE;
    ProgressLine line;
    bool show = false;
    // Results.
    bool interesting = false;
    std::string why_not;  // when not interesting
    bool prepared = true;
    bool no_memory = false;
    std::string result;
    long tries = 0;
};

void search(Search *s)
{
    const CliOptions &o = *s->options;
    ReduceRun run;
    run.kind = s->kind;
    run.stop = &stop_requested;
    if (s->show) {
        run.progress = show_progress;
        run.progress_context = &s->line;
    }
    if (o.test.empty()) {
        Outcome reference = Reduce_Judge(s->kind, s->input);
        if (!reference.fails) {
            s->why_not = s->kind == InputKind::CASE ? "the case passes" : "the source compiles";
            return;
        }
        LibraryTester tester(s->kind, reference, o.keep, jobs_of(o));
        s->interesting = true;
        run.tester = &tester;
        s->result = Reduce_Loop(s->input, run, &s->tries);
        return;
    }
    const std::string &input = o.operands[0];
    std::string name = input == "-" ? "stdin.velk" : input.substr(input.rfind('/') + 1);
    CommandTester tester(o.test, name, jobs_of(o), &stop_requested);
    Error error;
    Error_Init(&error);
    if (!tester.Prepare(&error)) {
        s->prepared = false;
        s->why_not = error.message;
        Error_Free(&error);
        return;
    }
    Error_Free(&error);
    int status = tester.Run(s->input);
    if (status != 0) {
        s->why_not = status == -2 ? "interrupted before the first test"
                     : status == -1
                         ? "the test did not run to its end on it"
                         : "the test exits with status " + std::to_string(status) + " on it";
        return;
    }
    s->interesting = true;
    run.tester = &tester;
    s->result = Reduce_Loop(s->input, run, &s->tries);
}

// The search, with running out of memory reported rather than ending the
// program.
void search_guarded(Search *s)
{
    try {
        search(s);
    } catch (const std::bad_alloc &) {
        s->no_memory = true;
    }
}

void *search_thread(void *arg)
{
    search_guarded(static_cast<Search *>(arg));
    return nullptr;
}

// Runs the search on a thread with a large stack, so that deep nesting gets
// the same answer as on every worker; on this thread if none can be had.
void run_search(Search *s)
{
    pthread_attr_t attr;
    bool started = false;
    pthread_t thread;
    if (pthread_attr_init(&attr) == 0) {
        started = pthread_attr_setstacksize(&attr, REDUCE_STACK_SIZE) == 0 &&
                  pthread_create(&thread, &attr, search_thread, s) == 0;
        pthread_attr_destroy(&attr);
    }
    if (started)
        pthread_join(thread, nullptr);
    else
        search_guarded(s);
}

bool write_result(const CliOptions &o, const std::string &target, const FileIdentity &identity,
                  const std::string &text, const Style &style)
{
    Error error;
    Error_Init(&error);
    bool ok = true;
    if (o.in_place)
        ok = File_WriteAtomically(target.c_str(), text, &identity, &error);
    else if (!o.output.empty())
        ok = File_WriteReport(o.output.c_str(), text, &error);
    else
        Output_Write(text, true);
    if (!ok) fail(style, error.message);
    Error_Free(&error);
    return ok;
}

}  // namespace

int Reduce_Main(const CliOptions &o, const Style &style)
{
    const std::string &input = o.operands[0];
    // The file replaced is the one read: its identity is taken first.
    std::string target;
    FileIdentity identity;
    bool identified = !o.in_place || File_Identify(input.c_str(), true, &target, &identity);
    int lookup_errno = errno;
    Source *file = Translate_Open(o, style);
    if (file == nullptr) return STATUS_USAGE;
    Error error;
    Error_Init(&error);
    if (!identified) Message_CannotOpen(&error, input.c_str(), lookup_errno);
    bool ok = identified && (o.output.empty() || File_CheckWritable(o.output.c_str(), &error));
    if (!ok) {
        fail(style, error.message);
        Error_Free(&error);
        Source_Free(file);
        return STATUS_USAGE;
    }
    Error_Free(&error);
    Search s;
    s.options = &o;
    s.input.assign(Source_GetBody(file), static_cast<size_t>(Source_GetSize(file)));
    Source_Free(file);
    if (std::all_of(s.input.begin(), s.input.end(), Char_IsSpace)) {
        fail(style, "'" + input + (s.input.empty() ? "' is empty" : "' holds only white space") +
                        ": nothing to reduce");
        return STATUS_FAILED;
    }
    s.kind = Reduce_KindOf(s.input);
    s.line.terminal = isatty(STDERR_FILENO) != 0;
    s.show = o.progress == ColorMode::ALWAYS || (o.progress == ColorMode::AUTO && s.line.terminal);
    stop_requested = 0;
    {
        StopOnSignals catcher;
        run_search(&s);
    }
    if (s.no_memory) {
        fail(style, "Internal Error :: No memory.");
        return STATUS_USAGE;
    }
    if (!s.prepared) {
        fail(style, s.why_not);
        return STATUS_USAGE;
    }
    if (!s.interesting) {
        fail(style, "'" + input + "' is not interesting: " + s.why_not + "; nothing to reduce");
        return stop_requested != 0 ? STATUS_INTERRUPTED : STATUS_FAILED;
    }
    if (!write_result(o, target, identity, s.result, style)) return STATUS_USAGE;
    return stop_requested != 0 ? STATUS_INTERRUPTED : STATUS_OK;
}

}  // namespace velk::cli
