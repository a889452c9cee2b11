#pragma once
// Test helpers of the code generator: Velk text parsed and compiled in one
// call, keeping what came out (the executable, or the parse or compile
// report), and the check that a listing assembles back to the same program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "velk/assembler/assemble.h"
#include "bytecode.h"
#include "velk/common/equiv.h"
#include "velk/compiler/codegen.h"
#include "velk/compiler/compile.h"
#include "velk/compiler/parse.h"
#include "listing.h"
#include "velk/utils/bpalloc.h"
#include "velk/utils/source.h"

using namespace velk;

// What compile is given as its arena.
enum class CompileArena {
    Shared,  // the arena that holds the tree: compile_source, as every small program does
    Own,     // null: compile makes and frees an arena of its own
    Apart,   // compile_source's arenas for a big text: tokens, tree and builder apart
};

// The outcome of compiling one text.
struct Compiled {
    ExePtr exe;               // null unless both stages succeeded
    std::string parse_error;  // the parser's report, when it refused the text
    std::string message;      // compile's report
    bool internal = false;    // compile's report is internal
    bool parsed = false;
};

// text as a Source named "<input>"; null (and a failed test) without memory.
inline Source *InputSource(std::string_view text)
{
    Error error;
    Error_Init(&error);
    Source *src = Source_FromString("<input>", text.data(), static_cast<int>(text.size()), &error);
    if (src == nullptr) ADD_FAILURE() << "no source: " << error.message;
    Error_Free(&error);
    return src;
}

// Compiles text (named "<input>") with compile_source, the one call every
// program of the project uses: the tree and compile share one arena for a
// small text, or each stage has an arena apart (apart, or a big text).
inline Compiled CompileSourceText(std::string_view text, bool apart = false)
{
    Compiled out;
    Source *src = InputSource(text);
    if (src == nullptr) return out;
    Error error;
    Error_Init(&error);
    CompileStep failed = CompileStep_NONE;
    out.exe.reset(apart ? velk_internal::compile_source_in_arenas(src, true, &failed, &error)
                        : compile_source(src, &failed, &error));
    out.parsed = failed != CompileStep_PARSE;
    if (out.exe == nullptr) {
        EXPECT_TRUE(error.occurred) << "compile_source returned null without a report";
        EXPECT_NE(failed, CompileStep_NONE);
        std::string message = error.occurred ? error.message : "";
        if (out.parsed) {
            out.message = message;
            out.internal = error.internal;
        } else {
            out.parse_error = message;
        }
    } else {
        EXPECT_FALSE(error.occurred) << "compile succeeded but reported " << error.message;
        EXPECT_EQ(failed, CompileStep_NONE);
    }
    Error_Free(&error);
    Source_Free(src);  // the executable keeps its own reference
    return out;
}

// Parses text (named "<input>") in an arena of its own and compiles the tree
// in compile_alloc (null: compile's own arena), to reach the arena choices
// that compile_source does not make.
inline Compiled CompileTextWith(std::string_view text, BPAlloc *compile_alloc)
{
    Compiled out;
    Source *src = InputSource(text);
    if (src == nullptr) return out;
    Error error;
    Error_Init(&error);
    BPAlloc *tree_alloc = BPAlloc_Init(-1);
    AST *ast = parse(src, tree_alloc, &error);
    if (ast == nullptr) {
        out.parse_error = error.message;
    } else {
        out.parsed = true;
        Error_Free(&error);
        Error_Init(&error);
        out.exe.reset(compile(ast, compile_alloc, &error));
        if (out.exe == nullptr) {
            EXPECT_TRUE(error.occurred) << "compile returned null without a report";
            if (error.occurred) out.message = error.message;
            out.internal = error.internal;
        } else {
            EXPECT_FALSE(error.occurred) << "compile succeeded but reported " << error.message;
        }
    }
    Error_Free(&error);
    BPAlloc_Free(tree_alloc);
    Source_Free(src);  // the executable keeps its own reference
    return out;
}

inline Compiled CompileText(std::string_view text, CompileArena arena = CompileArena::Shared)
{
    if (arena == CompileArena::Own) return CompileTextWith(text, nullptr);
    return CompileSourceText(text, arena == CompileArena::Apart);
}

// Whether the listing of exe reads back exactly: float operands print with
// %.17g, which the assembler's digit arithmetic need not reproduce bit for
// bit, and a string operand holding a double quote cannot be written.
inline bool ListingReassembles(Executable *exe)
{
    int opcode = 0;
    Operand opv[MAX_OPS];
    for (int i = 0;; i++) {
        int opc = MAX_OPS;
        if (!Executable_Fetch(exe, i, &opcode, opv, &opc)) return true;
        for (int k = 0; k < opc; k++) {
            if (opv[k].type == OPTP_FLOAT) return false;
            if (opv[k].type == OPTP_STRING && std::strchr(opv[k].as_string, '"') != nullptr)
                return false;
        }
    }
}

// Assembles the listing of exe and expects the same program back.
inline void ExpectListingReassembles(Executable *exe)
{
    std::string text = ListingOf(exe);
    Error error;
    Error_Init(&error);
    Source *src = Source_FromString("<output>", text.data(), static_cast<int>(text.size()), &error);
    ASSERT_NE(src, nullptr);
    ExePtr back(assemble(src, &error));
    Source_Free(src);
    EXPECT_NE(back, nullptr) << "assembling \"" << text
                             << "\": " << (error.occurred ? error.message : "");
    if (back != nullptr) {
        EXPECT_TRUE(Executable_Equiv(exe, back.get(), stderr, "  Log :: ")) << text;
    }
    Error_Free(&error);
}
