#pragma once
#include <string>
#include <vector>

#include "cli/reduce/engine.h"
#include "cli/reduce/judge.h"
#include "velk/utils/error.h"

// The two ways velk reduce tells an interesting text: in the process, with
// the library, or by a command run on the text written to a file.

namespace velk::cli {

// Each thread's stack: the deepest nesting the library accepts needs far
// less, and a text gets the same answer on every thread.
constexpr size_t REDUCE_STACK_SIZE = size_t{64} << 20;

// Interesting: read as the same kind, fails as reference does under mode. With jobs above one the
// texts of a batch are judged on threads of their own.
class LibraryTester : public Tester {
   public:
    LibraryTester(InputKind kind, Outcome reference, KeepMode mode, int jobs);
    ~LibraryTester() override;
    LibraryTester(const LibraryTester &) = delete;
    LibraryTester &operator=(const LibraryTester &) = delete;
    bool Test(const std::vector<std::string> &texts, std::vector<char> *interesting) override;
    int Jobs() const override { return jobs_; }
    // Whether text is interesting, on the calling thread.
    bool Judge(const std::string &text) const;

    struct Shared;

   private:
    InputKind kind_;
    Outcome reference_;
    KeepMode mode_;
    int jobs_;
    Shared *shared_ = nullptr;
};

// Interesting: the shell command exits with status 0 when run with the
// path of a file holding the text as its last argument. Each job has a file
// of its own, named as the input (its folder differs), in a new folder
// under TMPDIR that the tester removes.
class CommandTester : public Tester {
   public:
    CommandTester(std::string command, std::string file_name, int jobs,
                  const volatile sig_atomic_t *stop);
    ~CommandTester() override;
    CommandTester(const CommandTester &) = delete;
    CommandTester &operator=(const CommandTester &) = delete;
    // Makes the folders; false after reporting into error.
    bool Prepare(Error *error);
    bool Test(const std::vector<std::string> &texts, std::vector<char> *interesting) override;
    int Jobs() const override { return jobs_; }
    // The exit status of the command on text (-1: it did not run or ended
    // by a signal, -2: interrupted).
    int Run(const std::string &text);

   private:
    std::string command_;
    std::string file_name_;
    int jobs_;
    const volatile sig_atomic_t *stop_;
    std::string folder_;
};

}  // namespace velk::cli
