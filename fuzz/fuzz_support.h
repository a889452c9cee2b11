#pragma once
// Shared helpers of the fuzz targets: input as a Source, a silenced standard
// error for the library, the checks every target makes on what the library
// hands back, and the rendering of an executable as bytecode text.
//
// A failed check stops the run with __builtin_trap, which libFuzzer (and the
// plain replay driver) records as a crash together with the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "velk/common/disasm.h"
#include "velk/common/executable.h"
#include "velk/utils/error.h"
#include "test/testcase.h"
#include "velk/utils/heap.h"
#include "velk/utils/source.h"

using namespace velk;

// The stream that reaches the terminal even after the library's standard
// error has been silenced; failed checks are explained there.
inline FILE *&FuzzReportStream()
{
    static FILE *stream = stderr;
    return stream;
}

// Prints the failed condition to the report stream and stops.
#define FUZZ_CHECK(cond)                                                                    \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            fprintf(FuzzReportStream(), "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, \
                    __LINE__);                                                              \
            fflush(FuzzReportStream());                                                     \
            __builtin_trap();                                                               \
        }                                                                                   \
    } while (0)

// The runner writes its error and log lines to stderr, which would drown the
// fuzzer's own statistics. libFuzzer and the sanitizers write through the
// stream and descriptor that stderr named at start-up, so the library is
// given a stream of its own, reopened onto /dev/null; glibc lets the stderr
// variable be set for exactly this kind of redirection.
inline void FuzzSilenceStderr()
{
    FuzzReportStream() = stderr;
    int copy = dup(STDERR_FILENO);
    FILE *library_stderr = copy >= 0 ? fdopen(copy, "w") : nullptr;
    if (library_stderr == nullptr) return;
    library_stderr = freopen("/dev/null", "w", library_stderr);
    if (library_stderr != nullptr) stderr = library_stderr;
}

// Largest input the targets look at: a Source's size is a 32-bit count, and
// inputs far beyond the fuzzer's -max_len only slow a replay down.
constexpr size_t FUZZ_MAX_INPUT = 1 << 20;

// The two entry points of a target that silences the library's standard
// error and looks at inputs of up to FUZZ_MAX_INPUT bytes, each handed to
// `run`, a `void run(const uint8_t *data, size_t size)` of the target's own.
#define VELK_FUZZ_TARGET(run)                                               \
    extern "C" int LLVMFuzzerInitialize(int *, char ***)                    \
    {                                                                       \
        FuzzSilenceStderr();                                                \
        return 0;                                                           \
    }                                                                       \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) \
    {                                                                       \
        if (size <= FUZZ_MAX_INPUT) run(data, size);                        \
        return 0;                                                           \
    }

// The input as a Source holding all of its bytes, zero bytes included, the
// way a file loaded from disk holds them. Source_FromString copies only up to
// the first zero byte, so the bytes are put back into the new block, which
// the caller alone references so far.
inline Source *FuzzSource(const char *name, const uint8_t *data, size_t size)
{
    Error error;
    Error_Init(&error);
    // An empty input may come without a buffer.
    const char *bytes = size > 0 ? reinterpret_cast<const char *>(data) : "";
    Source *s = Source_FromString(name, bytes, static_cast<int>(size), &error);
    FUZZ_CHECK(s != nullptr);
    FUZZ_CHECK(!error.occurred);
    if (size > 0) memcpy(s->body, data, size);
    Error_Free(&error);
    return s;
}

// A failed library call must leave exactly one report with a message. A
// message may hold a zero byte of its own (a "%c" given a zero byte of the
// input), so its length bounds its string length.
inline void FuzzCheckReported(const Error &error)
{
    FUZZ_CHECK(error.occurred);
    FUZZ_CHECK(error.message != nullptr);
    FUZZ_CHECK(error.message[error.length] == '\0');
    FUZZ_CHECK(static_cast<int>(strlen(error.message)) <= error.length);
}

// Both ends of every instruction's span lie inside a text of size bytes (the
// end may come before the start: see tree_check.h).
inline void FuzzCheckSpans(Executable *exe, int size)
{
    for (int i = 0; i < exe->bodyl; i++) {
        const Instruction &ins = exe->body[i];
        int64_t end = static_cast<int64_t>(ins.offset) + ins.length;
        FUZZ_CHECK(ins.offset >= 0 && ins.offset <= size);
        FUZZ_CHECK(end >= 0 && end <= size);
    }
}

// Whether the disassembler may refuse exe: only for operands that the
// bytecode text has no way to write (see common/disasm.h).
inline bool FuzzMayRefuseRendering(Executable *exe)
{
    Operand opv[MAX_OPS];
    int opcode = 0;
    for (int i = 0;; i++) {
        int opc = MAX_OPS;
        if (!Executable_Fetch(exe, i, &opcode, opv, &opc)) return false;
        if (Executable_IsTargetOperand(opcode, 0) &&
            (opv[0].as_int < 0 || opv[0].as_int >= exe->bodyl))
            return true;
        for (int k = 0; k < opc; k++) {
            if (opv[k].type == OPTP_FLOAT) return true;
            if (opv[k].type == OPTP_INT && opv[k].as_int < 0) return true;
            if (opv[k].type == OPTP_STRING && strchr(opv[k].as_string, '"') != nullptr) return true;
        }
    }
}

// Renders exe as bytecode text with the disassembler. False when it has no
// text for some operand; a refusal for any other reason is a fault.
inline bool FuzzRender(Executable *exe, std::string *text)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    FUZZ_CHECK(mem != nullptr);
    Error error;
    Error_Init(&error);
    bool ok = Executable_Disassemble(exe, mem, &error);
    fclose(mem);
    if (ok) {
        FUZZ_CHECK(!error.occurred);
        text->assign(buf, len);
    } else {
        FuzzCheckReported(error);
    }
    free(buf);
    Error_Free(&error);
    return ok;
}
