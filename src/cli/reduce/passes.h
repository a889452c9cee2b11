#pragma once
#include <span>
#include <string>
#include <vector>

#include "cli/reduce/bytecode.h"
#include "cli/reduce/edit.h"
#include "cli/reduce/judge.h"
#include "cli/reduce/syntax.h"

// The passes of velk reduce over one state of the text: what each one
// proposes, in the order it is tried.

namespace velk::cli {

// Where a proposal's offsets lie.
enum class Place {
    FILE,     // the whole text
    SOURCE,   // the Velk source (the #source section of a case); for a failed
              // case the #bytecode instructions that the aligned view pairs
              // with the compiled instructions it deletes go with it
    PROGRAM,  // the assembled #bytecode program: each edit drops the
              // instructions [begin, end), and the section is written anew
};

struct Proposal {
    Candidate edits;
    Place place = Place::FILE;
};

// Everything the passes read of one text.
struct Analysis {
    std::string text;
    InputKind kind = InputKind::SOURCE;
    std::vector<Span>
        regions;             // the sections the text passes cut (the whole text, or both sections)
    int source_base = -1;    // where the Velk source starts; -1: none (a case that does not split)
    Syntax syntax;           // of the Velk source
    int bytecode_base = -1;  // where the #bytecode section starts
    Span bytecode;           // the #bytecode section
    std::vector<Span>
        bytecode_statements;  // each assembled instruction's statement, its ";" included
    BytecodeModel model;      // of the assembled #bytecode section, when it assembles
    // A failed case: each compiled instruction's span in the source, and the
    // #bytecode instruction the alignment pairs it with (-1: none).
    std::vector<Span> compiled_spans;
    std::vector<int> paired;
};

Analysis Analysis_Make(std::string text, InputKind kind);

// The whole text a proposal makes, or false when its edits collide.
bool Analysis_Build(const Analysis &analysis, const Proposal &proposal, std::string *out);

// The passes, in the order they run in each round.
struct Pass {
    const char *name;
    void (*propose)(const Analysis &analysis, std::vector<Proposal> *out);
};
std::span<const Pass> Reduce_Passes();

// Proposals that delete chunks of the units, the largest chunks first:
// all of them, each half, each quarter, ... each single unit.
void Reduce_ChunkDeletions(const std::vector<Span> &units, int base, Place place,
                           std::vector<Proposal> *out);

}  // namespace velk::cli
