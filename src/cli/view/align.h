#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/model/program.h"
#include "velk/common/executable.h"

namespace velk::cli {

// Sequence alignment for velk's failure views and for --bless: which
// instructions of two programs correspond, so that one inserted or deleted
// instruction is reported as that and not as a difference at every later
// index.

// One step of an alignment: an element of both sequences, or of one only
// (the other index is -1).
struct AlignPair {
    int old_index;
    int new_index;
};

// Edit steps after which Align_Sequences stops searching for the shortest
// script and takes the path that got furthest: the search keeps about steps
// squared ints and costs (n + m) times the steps. Longer sequences get fewer
// steps (down to ALIGN_MIN_STEPS), so that one search stays near ALIGN_WORK
// compares.
constexpr int ALIGN_MAX_STEPS = 2000;
constexpr int ALIGN_MIN_STEPS = 64;
constexpr long ALIGN_WORK = 100000000;

// An edit script between sequences of n and m elements under equal(i, j),
// as pairs in order: the shortest (a longest common subsequence) when it
// has at most ALIGN_MAX_STEPS steps, else one made of shortest pieces.
std::vector<AlignPair> Align_Sequences(int n, int m, const std::function<bool(int, int)> &equal);

// One row of two aligned programs: an instruction of each, or of one only.
struct AlignRow {
    int old_index;  // -1: only the new program has an instruction here
    int new_index;  // -1: only the old program has one
    bool same;      // both present and equal, targets compared through the alignment
};

// The rows of the old program (the #bytecode section's) against the new one
// (the compiled #source). Instructions are first matched ignoring jump and
// PUSHFUN targets; unmatched instructions between two matches are paired in
// order as changed ones; then a row with a target is the same only when
// its targets stand on one row (or both lie outside their programs and are
// equal).
std::vector<AlignRow> Align_Programs(const Program &old_program, const Program &new_program);
// The same for two executables, decoded first.
std::vector<AlignRow> Align_Programs(Executable *old_exe, Executable *new_exe);

// The row of every instruction of one side, and of the end of that program
// (index bodyl), for following targets: old_rows when old is set.
std::vector<int> Align_RowsOf(const std::vector<AlignRow> &rows, bool old, int count);

// The first line of a unified hunk whose lines were shown escaped.
constexpr std::string_view ALIGN_NOT_APPLICABLE =
    "velk: control bytes in this hunk are shown escaped (\\xNN): it cannot be applied";

// Lines of context a unified diff shows around each change.
constexpr int UNIFIED_CONTEXT = 3;

// The unified diff ("---", "+++", "@@ -a,b +c,d @@" hunks) that turns the
// lines of old_text into those of new_text, or nothing when they are equal.
// A last line without a line feed gets the "\ No newline at end of file"
// marker. Lines end at "\n"; a "\r" before it stays part of the line.
// Control bytes other than tab, "\r" and "\n" are shown escaped, so the
// diff is safe on a terminal; a hunk that needed an escape no longer says
// what the file holds, so it starts with ALIGN_NOT_APPLICABLE as a removed
// line (counted in its range): no file has that line there, and patch and
// git apply refuse the hunk instead of writing the escapes into the file.
std::string Align_UnifiedDiff(std::string_view old_text, std::string_view new_text,
                              std::string_view old_name, std::string_view new_name);

}  // namespace velk::cli
