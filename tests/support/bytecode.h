#pragma once
// Test helpers of the bytecode model: operand constructors, an owning
// executable pointer and a one-call builder for small programs.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velk/assembler/assemble.h"
#include "velk/common/exebuilder.h"
#include "velk/utils/bpalloc.h"
#include "velk/utils/error.h"
#include "velk/utils/source.h"

using namespace velk;

struct ExeDeleter {
    void operator()(Executable *exe) const { Executable_Free(exe); }
};
// Holds one reference to an executable.
using ExePtr = std::unique_ptr<Executable, ExeDeleter>;

inline Operand IntOp(int64_t value)
{
    Operand op;
    op.type = OPTP_INT;
    op.as_int = value;
    return op;
}

inline Operand FltOp(double value)
{
    Operand op;
    op.type = OPTP_FLOAT;
    op.as_float = value;
    return op;
}

inline Operand StrOp(const char *value)
{
    Operand op;
    op.type = OPTP_STRING;
    op.as_string = value;
    return op;
}

inline Operand PromOp(Promise *value)
{
    Operand op;
    op.type = OPTP_PROMISE;
    op.as_promise = value;
    return op;
}

// One instruction to append: opcode, operands and the span it came from.
struct Ins {
    int opcode;
    std::vector<Operand> ops;
    int offset = 0;
    int length = 0;
};

// Builds prog in an arena of its own; on any builder report the test fails
// with the message and the result is null.
inline ExePtr BuildExe(const std::vector<Ins> &prog)
{
    BPAlloc *alloc = BPAlloc_Init(-1);
    ExeBuilder *exeb = alloc ? ExeBuilder_New(alloc) : nullptr;
    Executable *exe = nullptr;
    Error error;
    Error_Init(&error);
    if (exeb != nullptr) {
        bool ok = true;
        for (const Ins &ins : prog) {
            ok = ExeBuilder_Append(exeb, &error, ins.opcode, ins.ops.data(),
                                   static_cast<int>(ins.ops.size()), ins.offset, ins.length);
            if (!ok) break;
        }
        if (ok) exe = ExeBuilder_Finalize(exeb, &error);
    }
    if (exe == nullptr)
        ADD_FAILURE() << "building failed: " << (error.occurred ? error.message : "no builder");
    Error_Free(&error);
    if (alloc) BPAlloc_Free(alloc);
    return ExePtr(exe);
}

// text as a Source of its own named name; null only without memory.
inline Source *SourceOf(const std::string &text, const char *name = "<test>")
{
    Error error;
    Error_Init(&error);
    Source *source = Source_FromString(name, text.data(), static_cast<int>(text.size()), &error);
    Error_Free(&error);
    return source;
}

// Assembles bytecode text (named "<output>"); on a refusal the test fails
// with the assembler's message and the result is null.
inline ExePtr AssembledText(const std::string &text)
{
    Error error;
    Error_Init(&error);
    Source *source = SourceOf(text, "<output>");
    Executable *exe = source != nullptr ? assemble(source, &error) : nullptr;
    if (exe == nullptr) ADD_FAILURE() << error.message << "\n" << text;
    if (source != nullptr) Source_Free(source);
    Error_Free(&error);
    return ExePtr(exe);
}
