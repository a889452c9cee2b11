// Compiles a Velk text, prints its bytecode listing, compares the program
// with one assembled from a hand-written listing, and shows the diagnostic
// of a refused text. Exits 0 when both programs are the same, 1 when they
// differ, 2 when a text is refused.
//
// The host has names of its own that the library also uses (Error, Source,
// Instruction, Executable) at global scope, and its own utils/error.h on
// the include path: the library's names live in namespace velk and its
// headers include each other as "velk/...", so neither clashes.
#include <cstdio>
#include <string>

#include "utils/error.h"  // the host's own
#include "velk/velk.hpp"

struct Source {
    std::string text;
};
struct Instruction {
    int step;
};
struct Executable {
    Instruction first;
};

namespace {

constexpr const char *PROGRAM = "i = 0;\nwhile i < 3: i = i + 1;\n";
constexpr const char *LISTING =
    "PUSHINT 0; ASS \"i\"; POP 1;\n"
    "top: PUSHVAR \"i\"; PUSHINT 3; LSS; JUMPIFNOTANDPOP end;\n"
    "PUSHVAR \"i\"; PUSHINT 1; ADD; ASS \"i\"; POP 1; JUMP top;\n"
    "end: RETURN 0;\n";
constexpr const char *BROKEN = "x = 1;\n\tif x == 1: y = (2;\n";

int refuse(const char *what, const velk::Diagnosis &diagnosis)
{
    ::Error error = {what, 2};
    fprintf(stderr, "velk-embed: %s:\n%s", error.what, diagnosis.render().c_str());
    return error.code;
}

}  // namespace

int main()
{
    ::Source program = {PROGRAM};
    velk::Result<velk::Program> compiled = velk::CompileText(program.text, "program.velk");
    if (!compiled) return refuse("compile", compiled.diagnosis());

    velk::Result<std::string> listing = velk::ListProgram(compiled.value());
    if (!listing) return refuse("list", listing.diagnosis());
    fputs(listing.value().c_str(), stdout);

    velk::Result<velk::Program> assembled = velk::AssembleText(LISTING, "listing.vbc");
    if (!assembled) return refuse("assemble", assembled.diagnosis());

    velk::Comparison comparison = velk::ComparePrograms(compiled.value(), assembled.value());
    ::Executable executable = {::Instruction{comparison.same ? 0 : 1}};
    if (comparison.same)
        printf("same program\n");
    else
        printf("different programs: %s\n", comparison.difference.c_str());

    velk::Result<velk::Program> broken = velk::CompileText(BROKEN, "broken.velk");
    if (broken) return 2;
    const velk::Diagnosis &diagnosis = broken.diagnosis();
    printf("%s line %d, column %d:\n%s", std::string(diagnosis.heading()).c_str(), diagnosis.line(),
           diagnosis.column(), diagnosis.render().c_str());
    return executable.first.step;
}
