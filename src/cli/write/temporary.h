#pragma once
#include <signal.h>

#include <cstddef>
#include <string>

#include "velk/utils/error.h"

namespace velk::cli {

// The files velk writes beside a file before they take its name: how they
// are named, and their removal when a signal ends velk.

// Attempts at finding a free name for a new file beside another before
// giving up; a name is taken only by another file of the same process.
constexpr int TEMPORARY_ATTEMPTS = 100;

// Temporary files at once at most: one per job and the report. Where a file
// system cannot exchange two names, a job takes a second one for a moment
// (the case set aside); when none is free, that case is not rewritten.
constexpr int TEMPORARY_SLOTS = 1100;

// The attempt-th name for a new file beside the file called name (the file
// name alone) in a folder whose names hold at most name_max bytes:
// ".NAME.velk-PID-N", NAME cut short, never inside a UTF-8 character, when
// the whole would be longer. Empty when not even one byte of NAME fits.
std::string Temporary_Name(const std::string &name, long pid, int attempt, size_t name_max);

// Whether name (a file name alone) is named like velk's own temporary files.
bool File_IsTemporaryName(const char *name);

// Makes SIGINT, SIGTERM and SIGHUP remove every temporary file still being
// written before the signal ends the program as it would have (signals the
// parent ignores stay ignored), and ignores SIGPIPE and SIGXFSZ, so that a
// write to a closed pipe or past the file-size limit fails with an error the
// program reports instead of ending it. Called once, at start-up.
void File_RemoveTemporariesOnSignals();

struct TemporarySlot;

// A file of velk's own beside another file: made empty, removed again on
// every way out (a signal included) unless kept.
class TemporaryFile {
   public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    ~TemporaryFile();

    // Makes the file (O_EXCL) in the folder of target, named after it, and
    // keeps it open for writing. False after a report.
    bool create_beside(const std::string &target, Error *error);

    int fd() const { return fd_; }
    const char *path() const;

    // Closes the descriptor; false with errno set when the close failed.
    bool close_now();

    // Removes what the name holds now, unless kept: then nothing is left.
    void remove();

    // The name no longer holds this file (it was moved or removed), or it
    // holds a file that must stay: nothing is removed, not even by a signal.
    void keep();
    bool kept() const { return kept_; }

    // While held, the name may hold a file that is not velk's own (one
    // swapped out of a case's place): a signal leaves it alone. Unheld, it
    // is removed again, unless kept.
    void hold();
    void unhold();

   private:
    // Makes the file path and publishes it; false with errno set.
    bool create(const std::string &path);

    int fd_ = -1;
    TemporarySlot *slot_ = nullptr;
    bool kept_ = false;
};

// A stretch in which files are swapped: the cleanup signals are held on this
// thread, and a signal arriving on another waits (briefly) for its end, so
// that no file is removed half-way through a swap.
class SwapInProgress {
   public:
    SwapInProgress();
    ~SwapInProgress();
    SwapInProgress(const SwapInProgress &) = delete;
    SwapInProgress &operator=(const SwapInProgress &) = delete;

    // False once a signal is ending velk: no swap may start then.
    bool allowed() const { return allowed_; }

   private:
    sigset_t saved_;
    bool allowed_;
};

}  // namespace velk::cli
