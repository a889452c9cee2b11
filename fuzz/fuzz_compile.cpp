// Fuzz target: compile one Velk text with compile_source (one arena for the
// tree and the code generator, as every program does), and once more by
// parse and compile with compile's own arena; both must agree.
#include <cstdint>
#include <cstring>

#include "velk/common/equiv.h"
#include "velk/compiler/compile.h"
#include "velk/compiler/parse.h"
#include "fuzz_support.h"
#include "tree_check.h"
#include "velk/utils/bpalloc.h"

using namespace velk;

namespace {

// What every compiled program satisfies: spans inside the text, jump and
// function targets inside the program, and a closing RETURN 0 whose span is
// the empty text at the end.
void check_program(Executable *exe, Source *src)
{
    int size = Source_GetSize(src);
    FUZZ_CHECK(Executable_GetSource(exe) == src);
    FUZZ_CHECK(exe->bodyl >= 1);
    FuzzCheckSpans(exe, size);
    Operand opv[MAX_OPS];
    int opcode = 0;
    for (int i = 0; i < exe->bodyl; i++) {
        int opc = MAX_OPS;
        FUZZ_CHECK(Executable_Fetch(exe, i, &opcode, opv, &opc));
        FUZZ_CHECK(opcode != NOPE);
        if (Executable_IsTargetOperand(opcode, 0))
            FUZZ_CHECK(opv[0].as_int >= 0 && opv[0].as_int < exe->bodyl);
    }
    int last = exe->bodyl - 1;
    int opc = MAX_OPS;
    FUZZ_CHECK(Executable_Fetch(exe, last, &opcode, opv, &opc));
    FUZZ_CHECK(opcode == RETURN && opv[0].as_int == 0);
    FUZZ_CHECK(exe->body[last].offset == size && exe->body[last].length == 0);
}

// Parses src, checks the tree, and compiles it with compile's own arena; the
// message of a failure goes to *message, headed by the step that failed.
Executable *parse_and_compile(Source *src, std::string *message)
{
    BPAlloc *alloc = BPAlloc_Init(-1);
    FUZZ_CHECK(alloc != nullptr);
    Error error;
    Error_Init(&error);
    Executable *exe = nullptr;
    AST *ast = parse(src, alloc, &error);
    if (ast == nullptr) {
        FuzzCheckReported(error);
        *message = "parse: " + std::string(error.message);
    } else {
        FuzzCheckTree(ast, Source_GetSize(src));
        exe = compile(ast, nullptr, &error);
        if (exe == nullptr) {
            FuzzCheckReported(error);
            *message = "compile: " + std::string(error.message);
        } else {
            FUZZ_CHECK(!error.occurred);
        }
    }
    Error_Free(&error);
    BPAlloc_Free(alloc);
    return exe;
}

// compile_source on src, with its failure's message headed as above.
Executable *compile_whole(Source *src, std::string *message)
{
    Error error;
    Error_Init(&error);
    CompileStep step = CompileStep_NONE;
    Executable *exe = compile_source(src, &step, &error);
    if (exe == nullptr) {
        FuzzCheckReported(error);
        FUZZ_CHECK(step != CompileStep_NONE);
        *message =
            (step == CompileStep_PARSE ? "parse: " : "compile: ") + std::string(error.message);
    } else {
        FUZZ_CHECK(!error.occurred);
        FUZZ_CHECK(step == CompileStep_NONE);
    }
    Error_Free(&error);
    return exe;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > FUZZ_MAX_INPUT) return 0;
    Source *src = FuzzSource("<input>", data, size);
    std::string shared_message, own_message;
    Executable *shared = compile_whole(src, &shared_message);
    Executable *own = parse_and_compile(src, &own_message);
    FUZZ_CHECK((shared == nullptr) == (own == nullptr));
    FUZZ_CHECK(shared_message == own_message);
    if (shared != nullptr) {
        check_program(shared, src);
        FUZZ_CHECK(Executable_Equiv(shared, own, nullptr, ""));
        Executable_Free(shared);
        Executable_Free(own);
    }
    Source_Free(src);
    return 0;
}
