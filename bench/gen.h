#pragma once
// Generator of realistic Velk programs for the benchmarks, with a Lua twin of
// every program for the comparison against Lua's compiler.
//
// A program is a sequence of top-level units (function definitions, loops,
// conditionals, assignments, calls and comment lines) drawn from one seeded
// random stream. Every unit is written twice, in Velk and in Lua, from the
// same random decisions, so both texts have the same functions, loops,
// conditionals, calls, literals and comments. The output depends only on the
// seed and the requested size.
#include <cstddef>
#include <cstdint>
#include <string>

// The two texts of one generated program.
struct GenProgram {
    std::string velk;
    std::string lua;
};

// How the generator shapes programs.
struct GenOptions {
    uint64_t seed = 1;
    // Largest nesting of statements inside a top-level unit.
    int max_depth = 3;
    // Whether top-level units may be function definitions with long bodies.
    // Suites turn this off to keep test cases small.
    bool big_units = true;
};

// A program whose Velk text has at least target_bytes bytes; generation stops
// after the first unit that reaches the size, so the text is a few hundred
// bytes longer at most.
GenProgram Gen_Program(size_t target_bytes, const GenOptions &options);

// One small Velk program of one to four statements for a test case; the same
// seed gives the same program.
std::string Gen_Snippet(uint64_t seed);

// Whether the assembler's digit-by-digit reading of the float text gives the
// same double as the compiler's correctly rounded conversion. Only such
// literals are generated, so that every compiled program reassembles exactly.
bool Gen_FloatReassembles(const char *text);
