// velk-gen: writes the inputs of the benchmarks.
//
//   velk-gen program SIZE SEED VELK [LUA [CASE]]
//                                          a realistic program of SIZE bytes (its Lua twin, and
//                                          a test case holding it with an empty #bytecode)
//   velk-gen bytecode IN OUT               the bytecode text of a Velk program
//   velk-gen suite DIR COUNT SEED          COUNT verified test cases of 150 to 400 bytes
//   velk-gen tiny-suite DIR COUNT          COUNT minimal test cases
//   velk-gen labels COUNT OUT              bytecode text defining and using COUNT labels
//   velk-gen nest KIND DEPTH SIZE OUT      Velk text of nests (KIND block or if) of DEPTH levels
//   velk-gen bigfunc INSTRS OUT            Velk text of one function of about INSTRS instructions
//   velk-gen chain KIND LINKS OUT          one chain of LINKS links: KIND add (x = a + a ...;),
//                                          call (f()()...;), select (a.b.b...;) or elseif
//   velk-gen fault KIND SIZE SEED OUT      a program of SIZE bytes with one fault deep inside:
//                                          KIND break, paren or integer (for velk reduce)
//   velk-gen check                         self-check: generated programs and cases compile
//                                          and their bytecode text reassembles to the same program
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "velk/common/equiv.h"
#include "gen.h"
#include "gen_fault.h"
#include "render.h"
#include "velk_text.h"

using namespace velk;

namespace {

// Every test case is between these sizes, the range of hand-written cases.
constexpr size_t CASE_MIN_BYTES = 150;
constexpr size_t CASE_MAX_BYTES = 400;
// Snippets tried for one test case before giving up: a snippet lands in the
// size range about one time in three.
constexpr int CASE_ATTEMPTS = 1000;

int usage()
{
    fprintf(stderr,
            "usage: velk-gen program SIZE SEED VELK [LUA [CASE]]\n"
            "       velk-gen bytecode IN OUT\n"
            "       velk-gen suite DIR COUNT SEED\n"
            "       velk-gen tiny-suite DIR COUNT\n"
            "       velk-gen labels COUNT OUT\n"
            "       velk-gen nest block|if DEPTH SIZE OUT\n"
            "       velk-gen bigfunc INSTRS OUT\n"
            "       velk-gen chain add|call|select|elseif LINKS OUT\n"
            "       velk-gen fault break|paren|integer SIZE SEED OUT\n"
            "       velk-gen check\n");
    return 2;
}

long long number(const char *text)
{
    return strtoll(text, nullptr, 10);
}

bool write_or_complain(const std::string &path, const std::string &text)
{
    if (Bench_WriteFile(path, text)) return true;
    fprintf(stderr, "velk-gen: cannot write %s\n", path.c_str());
    return false;
}

// The bytecode text of a Velk text; false with a message on stderr.
bool bytecode_of(const std::string &velk, std::string *out)
{
    std::string why;
    Executable *exe = Bench_Compile(velk, &why);
    if (exe == nullptr) {
        fprintf(stderr, "velk-gen: %s\n", why.c_str());
        return false;
    }
    bool ok = Render_Bytecode(exe, out);
    Executable_Free(exe);
    if (!ok) fprintf(stderr, "velk-gen: an operand has no exact text\n");
    return ok;
}

// Whether the bytecode text assembles into the compiled program of velk.
bool reassembles(const std::string &velk, const std::string &bytecode)
{
    std::string why;
    Executable *compiled = Bench_Compile(velk, &why);
    Executable *assembled = Bench_Assemble(bytecode, &why);
    bool same =
        compiled && assembled && Executable_Equiv(compiled, assembled, stderr, "velk-gen: ");
    if (!assembled) fprintf(stderr, "velk-gen: %s\n", why.c_str());
    if (compiled) Executable_Free(compiled);
    if (assembled) Executable_Free(assembled);
    return same;
}

int cmd_program(int argc, char **argv)
{
    if (argc < 5) return usage();
    GenOptions options;
    options.seed = static_cast<uint64_t>(number(argv[3]));
    GenProgram program = Gen_Program(static_cast<size_t>(number(argv[2])), options);
    if (!write_or_complain(argv[4], program.velk)) return 1;
    if (argc > 5 && !write_or_complain(argv[5], program.lua)) return 1;
    // The case runs the program through velk-test's whole pipeline; its
    // empty #bytecode makes the comparison fail at once, after both builds.
    if (argc > 6 && !write_or_complain(argv[6], "#source\n" + program.velk + "\n#bytecode\n"))
        return 1;
    return 0;
}

int cmd_bytecode(int argc, char **argv)
{
    if (argc < 4) return usage();
    std::string velk, bytecode;
    if (!Bench_ReadFile(argv[2], &velk)) {
        fprintf(stderr, "velk-gen: cannot read %s\n", argv[2]);
        return 1;
    }
    if (!bytecode_of(velk, &bytecode)) return 1;
    return write_or_complain(argv[3], bytecode) ? 0 : 1;
}

// One test case file of the size range, from the seeds after seed; false if
// none was found.
bool make_case(uint64_t seed, std::string *file)
{
    for (int attempt = 0; attempt < CASE_ATTEMPTS; attempt++) {
        std::string velk = Gen_Snippet(seed * CASE_ATTEMPTS + static_cast<uint64_t>(attempt));
        std::string bytecode;
        if (!bytecode_of(velk, &bytecode)) return false;
        *file = "#source\n" + velk + "\n#bytecode\n" + bytecode;
        if (file->size() < CASE_MIN_BYTES || file->size() > CASE_MAX_BYTES) continue;
        if (!reassembles(velk, bytecode)) return false;
        return true;
    }
    fprintf(stderr, "velk-gen: no snippet of the size range\n");
    return false;
}

int cmd_suite(int argc, char **argv)
{
    if (argc < 5) return usage();
    long long count = number(argv[3]);
    uint64_t seed = static_cast<uint64_t>(number(argv[4]));
    char name[64];
    for (long long i = 0; i < count; i++) {
        std::string file;
        if (!make_case(seed * 1000003ull + static_cast<uint64_t>(i), &file)) return 1;
        snprintf(name, sizeof name, "/case%07lld.vt", i);
        if (!write_or_complain(argv[2] + std::string(name), file)) return 1;
    }
    return 0;
}

int cmd_tiny_suite(int argc, char **argv)
{
    if (argc < 4) return usage();
    long long count = number(argv[3]);
    char name[64], text[160];
    for (long long i = 0; i < count; i++) {
        snprintf(
            text, sizeof text,
            "#source\nv%lld = %lld;\n#bytecode\nPUSHINT %lld; ASS \"v%lld\"; POP 1; RETURN 0\n",
            i % 97, i, i, i % 97);
        snprintf(name, sizeof name, "/t%07lld", i);
        if (!write_or_complain(argv[2] + std::string(name), text)) return 1;
    }
    return 0;
}

// Every label is defined once; most are used once before their definition
// (a pending promise) and every fourth once after it.
int cmd_labels(int argc, char **argv)
{
    if (argc < 4) return usage();
    long long count = number(argv[2]);
    std::string text;
    text.reserve(static_cast<size_t>(count) * 24);
    char line[96];
    for (long long i = 0; i < count; i++) {
        if (i % 4 == 3)
            snprintf(line, sizeof line, "L%lld: JUMP L%lld;\n", i, i - 1);
        else
            snprintf(line, sizeof line, "L%lld: JUMPIFNOTANDPOP L%lld;\n", i, i + 1);
        text += line;
    }
    snprintf(line, sizeof line, "L%lld: RETURN 0\n", count);
    text += line;
    return write_or_complain(argv[3], text) ? 0 : 1;
}

// Nests of DEPTH levels, each around one assignment, repeated until SIZE
// bytes: the same amount of text at any depth.
int cmd_nest(int argc, char **argv)
{
    if (argc < 6) return usage();
    bool blocks = strcmp(argv[2], "block") == 0;
    long long depth = number(argv[3]);
    size_t size = static_cast<size_t>(number(argv[4]));
    std::string nest;
    for (long long d = 0; d < depth; d++) nest += blocks ? "{ " : "if a: ";
    nest += "x = 1;";
    for (long long d = 0; blocks && d < depth; d++) nest += " }";
    nest += "\n";
    std::string text;
    while (text.size() < size) text += nest;
    return write_or_complain(argv[5], text) ? 0 : 1;
}

// One function whose body holds assignments of five instructions each.
int cmd_bigfunc(int argc, char **argv)
{
    if (argc < 4) return usage();
    long long statements = number(argv[2]) / 5;
    std::string text = "fun big(a, b) {\n";
    char line[64];
    for (long long i = 0; i < statements; i++) {
        snprintf(line, sizeof line, "    v%lld = a + %lld;\n", i % 50, i);
        text += line;
    }
    text += "    return b;\n}\n";
    return write_or_complain(argv[3], text) ? 0 : 1;
}

// One statement that is a single chain of LINKS links, for the probes that
// show a chain costs the same per link at any length.
int cmd_chain(int argc, char **argv)
{
    if (argc < 5) return usage();
    std::string kind = argv[2];
    long long links = number(argv[3]);
    if (links < 1) return usage();
    std::string text;
    if (kind == "add") {
        text = "x = a";
        for (long long i = 0; i < links; i++) text += " + a";
        text += ";\n";
    } else if (kind == "call") {
        text = "f";
        for (long long i = 0; i < links; i++) text += "()";
        text += ";\n";
    } else if (kind == "select") {
        text = "a";
        for (long long i = 0; i < links; i++) text += ".b";
        text += ";\n";
    } else if (kind == "elseif") {
        text = "if x == 0: y = 0;\n";
        char line[64];
        for (long long i = 1; i <= links; i++) {
            snprintf(line, sizeof line, "else if x == %lld: y = %lld;\n", i, i);
            text += line;
        }
    } else {
        return usage();
    }
    return write_or_complain(argv[4], text) ? 0 : 1;
}

// Seeds and size of the programs the self-check tries; with the test cases
// below they cover every construct the generator writes many times over.
constexpr int CHECK_PROGRAMS = 12;
constexpr size_t CHECK_PROGRAM_BYTES = 30000;
constexpr int CHECK_CASES = 300;

int cmd_check()
{
    int failures = 0;
    for (int seed = 1; seed <= CHECK_PROGRAMS; seed++) {
        GenOptions options;
        options.seed = static_cast<uint64_t>(seed);
        GenProgram program = Gen_Program(CHECK_PROGRAM_BYTES, options);
        std::string bytecode;
        bool ok = program.velk.size() >= CHECK_PROGRAM_BYTES && program.lua.size() > 0 &&
                  bytecode_of(program.velk, &bytecode) && reassembles(program.velk, bytecode);
        // The same seed names the same program.
        ok = ok && Gen_Program(CHECK_PROGRAM_BYTES, options).velk == program.velk;
        if (!ok) {
            fprintf(stderr, "velk-gen check: program of seed %d fails\n", seed);
            failures++;
        }
    }
    for (int i = 0; i < CHECK_CASES; i++) {
        std::string file;
        if (!make_case(static_cast<uint64_t>(i), &file) || file.size() < CASE_MIN_BYTES ||
            file.size() > CASE_MAX_BYTES) {
            fprintf(stderr, "velk-gen check: test case %d fails\n", i);
            failures++;
        }
    }
    for (const char *text : {"0.5", "1.25", "7.875"})
        if (!Gen_FloatReassembles(text)) failures++;
    if (Gen_FloatReassembles("0.3")) failures++;  // 3 * 0.1 is not the double nearest 0.3
    printf("velk-gen check: %d failures\n", failures);
    return failures == 0 ? 0 : 1;
}

int cmd_fault(int argc, char **argv)
{
    if (argc != 6) return usage();
    GenOptions options;
    options.seed = static_cast<uint64_t>(number(argv[4]));
    GenProgram program = Gen_Program(static_cast<size_t>(number(argv[3])), options);
    std::string text;
    if (!Gen_Fault(program.velk, argv[2], &text)) {
        fprintf(stderr, "velk-gen: no place for a %s fault\n", argv[2]);
        return 1;
    }
    return write_or_complain(argv[5], text) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    if (cmd == "program") return cmd_program(argc, argv);
    if (cmd == "bytecode") return cmd_bytecode(argc, argv);
    if (cmd == "suite") return cmd_suite(argc, argv);
    if (cmd == "tiny-suite") return cmd_tiny_suite(argc, argv);
    if (cmd == "labels") return cmd_labels(argc, argv);
    if (cmd == "nest") return cmd_nest(argc, argv);
    if (cmd == "bigfunc") return cmd_bigfunc(argc, argv);
    if (cmd == "chain") return cmd_chain(argc, argv);
    if (cmd == "fault") return cmd_fault(argc, argv);
    if (cmd == "check") return cmd_check();
    return usage();
}
