#pragma once
// The library's C++ face: compile a text, assemble a text, list a program,
// compare two, with owning handles and results that carry either what was
// asked for or a located diagnostic. Header-only and built on the C-style
// calls (compile_source, assemble, Executable_Disassemble,
// Executable_Equiv, Diagnostic_OfReport), which stay for those who want
// them. Nothing here throws: a failure is a value, and a program built with
// -fno-exceptions uses the face all the same (std::string's own allocation
// is the one thing left to the standard library).
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "velk/assembler/assemble.h"
#include "velk/compiler/diagnostic.h"
#include "velk/common/disasm.h"
#include "velk/common/equiv.h"
#include "velk/common/executable.h"
#include "velk/compiler/compile.h"
#include "velk/utils/error.h"
#include "velk/utils/heap.h"
#include "velk/utils/source.h"

namespace velk {

// A program compiled or assembled from a text: owns one reference to an
// Executable and gives it back when destroyed. Move-only.
class Program {
   public:
    Program() noexcept = default;
    // Takes over the caller's reference to exe (may be null).
    explicit Program(Executable *exe) noexcept : exe_(exe) {}
    // Takes over other's reference, leaving other empty.
    Program(Program &&other) noexcept : exe_(std::exchange(other.exe_, nullptr)) {}
    // Gives back this handle's reference and takes over other's.
    Program &operator=(Program &&other) noexcept
    {
        if (this != &other) {
            reset();
            exe_ = std::exchange(other.exe_, nullptr);
        }
        return *this;
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    ~Program() { reset(); }

    // The program for the C-style calls; still owned by this handle.
    Executable *get() const noexcept { return exe_; }
    // Hands the reference to the caller (who frees it with Executable_Free).
    Executable *release() noexcept { return std::exchange(exe_, nullptr); }
    // Gives the reference back and holds nothing.
    void reset() noexcept
    {
        if (exe_ != nullptr) Executable_Free(exe_);
        exe_ = nullptr;
    }
    // Whether the handle holds a program.
    explicit operator bool() const noexcept { return exe_ != nullptr; }
    // Instructions in the program (0 for an empty handle).
    int size() const noexcept { return exe_ != nullptr ? exe_->bodyl : 0; }

   private:
    Executable *exe_ = nullptr;
};

// A located diagnostic: owns one Diagnostic and gives it back when
// destroyed. Move-only. An empty handle (the diagnostic itself could not be
// made for lack of memory) reads as "Internal Error :: No memory.".
class Diagnosis {
   public:
    Diagnosis() noexcept = default;
    // Takes over diagnostic (may be null).
    explicit Diagnosis(Diagnostic *diagnostic) noexcept : d_(diagnostic) {}
    // Takes over other's diagnostic, leaving other empty.
    Diagnosis(Diagnosis &&other) noexcept : d_(std::exchange(other.d_, nullptr)) {}
    // Releases this handle's diagnostic and takes over other's.
    Diagnosis &operator=(Diagnosis &&other) noexcept
    {
        if (this != &other) {
            Diagnostic_Free(d_);
            d_ = std::exchange(other.d_, nullptr);
        }
        return *this;
    }
    Diagnosis(const Diagnosis &) = delete;
    Diagnosis &operator=(const Diagnosis &) = delete;
    ~Diagnosis() { Diagnostic_Free(d_); }

    // The record for the C-style calls (null for an empty handle).
    const Diagnostic *get() const noexcept { return d_; }
    // The name of the text, as given.
    std::string_view file() const noexcept { return d_ != nullptr ? d_->file : ""; }
    // The 1-based line of the place; 0 when none is known.
    int line() const noexcept { return d_ != nullptr ? d_->line : 0; }
    // The 1-based column of the place, in bytes.
    int column() const noexcept { return d_ != nullptr ? d_->column : 0; }
    // Bytes of the span from the place.
    int span() const noexcept { return d_ != nullptr ? d_->span : 0; }
    // "Parsing Error", "Compilation Error", "Assemblation Error",
    // "Internal Error" or "Error".
    std::string_view heading() const noexcept
    {
        return d_ != nullptr ? d_->heading : "Internal Error";
    }
    // The message with its closing period, control bytes escaped.
    std::string_view message() const noexcept { return d_ != nullptr ? d_->message : "No memory."; }
    // Advice for a known pitfall; empty when none applies.
    std::string_view hint() const noexcept { return d_ != nullptr ? d_->hint : ""; }
    // The line of the text that holds the place.
    std::string_view line_text() const noexcept { return d_ != nullptr ? d_->line_text : ""; }
    // The text velk prints for it: "FILE:LINE:COL: Heading :: message", the
    // line, the caret, the hint; each line after indent, colour as on a
    // terminal when colour is set.
    std::string render(bool colour = false, std::string_view indent = {}) const
    {
        Error error;
        Error_Init(&error);
        size_t length = 0;
        char *text =
            d_ != nullptr ? Diagnostic_Render(d_, indent, colour, &length, &error) : nullptr;
        Error_Free(&error);
        if (text == nullptr) return std::string(indent) + "Internal Error :: No memory.\n";
        std::string out(text, length);
        Heap_Free(text);
        return out;
    }

   private:
    Diagnostic *d_ = nullptr;
};

// Either a value or the diagnosis of why there is none.
template <typename T>
class Result {
   public:
    // A result holding value.
    Result(T value) noexcept : ok_(true), value_(std::move(value)) {}
    // A result holding no value, and why.
    Result(Diagnosis diagnosis) noexcept : diagnosis_(std::move(diagnosis)) {}

    // Whether the result holds a value.
    bool ok() const noexcept { return ok_; }
    // The same as ok().
    explicit operator bool() const noexcept { return ok_; }
    // The value (empty when !ok()).
    T &value() noexcept { return value_; }
    // The value (empty when !ok()).
    const T &value() const noexcept { return value_; }
    // Why there is no value (empty when ok()).
    const Diagnosis &diagnosis() const noexcept { return diagnosis_; }

   private:
    bool ok_ = false;
    T value_{};
    Diagnosis diagnosis_;
};

// How two programs compare.
struct Comparison {
    bool same;               // the same program, instruction by instruction
    std::string difference;  // on a difference, the line that names it (no line feed)
};

namespace detail {

// The diagnosis of the failure reported into error by the stage named
// stage (null: none) that read text called name (Velk source when
// velk_source, else bytecode text); a named stage's heading
// is "<stage> Error", or "Internal Error" for an internal report, as
// velk-test heads its failures. Frees error.
inline Diagnosis diagnose(std::string_view name, std::string_view text, const char *stage,
                          bool velk_source, Error *error)
{
    std::string heading = "Error";
    if (stage != nullptr) heading = std::string(error->internal ? "Internal" : stage) + " Error";
    Error own;
    Error_Init(&own);
    Diagnostic *d = Diagnostic_OfReport(name, text, heading, error, velk_source, &own);
    Error_Free(&own);
    Error_Free(error);
    return Diagnosis(d);
}

// A Source holding text called name, or null after reporting into error.
inline Source *source_of(std::string_view name, std::string_view text, Error *error)
{
    if (text.size() > static_cast<size_t>(INT_MAX)) {
        Error_Report(error, false, "Text of %zu bytes is too long", text.size());
        return nullptr;
    }
    std::string zname(name);  // the C-style call wants the name's zero byte
    return Source_FromString(zname.c_str(), text.data(), static_cast<int>(text.size()), error);
}

// What a C-style writer puts into a FILE: write(stream) runs on a memory
// stream, and the text it wrote is kept in *out. False when no stream could
// be had or write returned false.
template <typename Write>
bool capture(Write write, std::string *out)
{
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    if (stream == nullptr) return false;
    bool ok = write(stream);
    ok = fclose(stream) == 0 && ok;
    if (buffer != nullptr) out->assign(buffer, size);
    free(buffer);
    return ok;
}

}  // namespace detail

// Compiles the Velk text called name into a program, or diagnoses why not
// ("Parsing Error", "Compilation Error", "Internal Error").
inline Result<Program> CompileText(std::string_view text, std::string_view name = "program")
{
    Error error;
    Error_Init(&error);
    Source *source = detail::source_of(name, text, &error);
    if (source == nullptr) return detail::diagnose(name, text, nullptr, true, &error);
    CompileStep step = CompileStep_NONE;
    Executable *exe = compile_source(source, &step, &error);
    Source_Free(source);
    if (exe == nullptr)
        return detail::diagnose(
            name, text, step == CompileStep_GENERATE ? "Compilation" : "Parsing", true, &error);
    Error_Free(&error);
    return Program(exe);
}

// Assembles the bytecode text called name into a program, or diagnoses why
// not ("Assemblation Error", "Internal Error").
inline Result<Program> AssembleText(std::string_view text, std::string_view name = "bytecode")
{
    Error error;
    Error_Init(&error);
    Source *source = detail::source_of(name, text, &error);
    if (source == nullptr) return detail::diagnose(name, text, nullptr, false, &error);
    Executable *exe = assemble(source, &error);
    Source_Free(source);
    if (exe == nullptr) return detail::diagnose(name, text, "Assemblation", false, &error);
    Error_Free(&error);
    return Program(exe);
}

// The bytecode listing of program, which AssembleText reads back into the
// same program, or the diagnosis of an operand that has no text.
inline Result<std::string> ListProgram(const Program &program)
{
    Error error;
    Error_Init(&error);
    std::string listing;
    if (!program) {
        Error_Report(&error, false, "No program to list");
        return detail::diagnose("listing", "", nullptr, false, &error);
    }
    bool listed = detail::capture(
        [&](FILE *stream) { return Executable_Disassemble(program.get(), stream, &error); },
        &listing);
    if (!listed && !error.occurred) Error_Report(&error, true, "No memory");
    if (!listed) return detail::diagnose("listing", "", nullptr, false, &error);
    Error_Free(&error);
    return listing;
}

// Whether a and b are the same program, and if not the line naming the
// first difference. An empty handle is the same as another empty one only.
inline Comparison ComparePrograms(const Program &a, const Program &b)
{
    if (!a || !b) return Comparison{!a && !b, !a && !b ? "" : "Only one program given"};
    std::string log;
    bool same = false;
    detail::capture(
        [&](FILE *stream) {
            same = Executable_Equiv(a.get(), b.get(), stream, "");
            return true;
        },
        &log);
    if (!same && log.empty()) same = Executable_Equiv(a.get(), b.get(), nullptr, "");
    while (!log.empty() && log.back() == '\n') log.pop_back();
    return Comparison{same, log};
}

}  // namespace velk
