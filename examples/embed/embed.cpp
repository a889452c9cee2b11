// Compiles a Velk text, prints its bytecode listing, and compares the program
// with one assembled from a hand-written listing. Exits 0 when both programs
// are the same, 1 when they differ, 2 when a text is refused.
#include <cstdio>

#include "velk/assembler/assemble.h"
#include "velk/common/disasm.h"
#include "velk/common/equiv.h"
#include "velk/compiler/compile.h"
#include "velk/utils/source.h"

using namespace velk;

namespace {

constexpr const char *PROGRAM = "i = 0;\nwhile i < 3: i = i + 1;\n";
constexpr const char *LISTING =
    "PUSHINT 0; ASS \"i\"; POP 1;\n"
    "top: PUSHVAR \"i\"; PUSHINT 3; LSS; JUMPIFNOTANDPOP end;\n"
    "PUSHVAR \"i\"; PUSHINT 1; ADD; ASS \"i\"; POP 1; JUMP top;\n"
    "end: RETURN 0;\n";

int refuse(const char *what, Error *error)
{
    fprintf(stderr, "velk-embed: %s: %s\n", what, error->message);
    Error_Free(error);
    return 2;
}

}  // namespace

int main()
{
    Error error;
    Error_Init(&error);
    Source *program = Source_FromString("program", PROGRAM, -1, &error);
    if (program == nullptr) return refuse("program", &error);
    Executable *compiled = compile_source(program, nullptr, &error);
    Source_Free(program);  // the executable keeps its own reference
    if (compiled == nullptr) return refuse("compile", &error);

    if (!Executable_Disassemble(compiled, stdout, &error)) return refuse("disassemble", &error);

    Source *listing = Source_FromString("listing", LISTING, -1, &error);
    if (listing == nullptr) return refuse("listing", &error);
    Executable *assembled = assemble(listing, &error);
    Source_Free(listing);
    if (assembled == nullptr) return refuse("assemble", &error);

    bool same = Executable_Equiv(compiled, assembled, stderr, "velk-embed: ");
    printf(same ? "same program\n" : "different programs\n");
    Executable_Free(compiled);
    Executable_Free(assembled);
    Error_Free(&error);
    return same ? 0 : 1;
}
