/*
 * Plants a fault by trial: it lists line starts in the middle part of the program, orders them by
 * preference, and at each one edits a fresh copy and compiles it. The first copy that fails with
 * the expected message is the result, so the message texts here must match the compiler's wording.
 * When no place works, *out is left as it was.
 */
#include "gen_fault.h"

#include <algorithm>
#include <vector>

#include "velk_text.h"

using namespace velk;

namespace {

struct Place {
    size_t offset;  // the start of a line
    size_t indent;  // its leading spaces
};

// Tries at most this many places before giving up.
constexpr int FAULT_ATTEMPTS = 400;

}  // namespace

bool Gen_Fault(const std::string &program, const std::string &kind, std::string *out)
{
    const char *expected = kind == "break"   ? "Break not inside a loop"
                           : kind == "paren" ? "Missing \")\""
                                             : "Integer is too big";
    std::vector<Place> places;
    for (size_t p = program.size() * 2 / 5; p < program.size() * 9 / 10; p++) {
        if (program[p - 1] != '\n') continue;
        size_t indent = 0;
        while (p + indent < program.size() && program[p + indent] == ' ') indent++;
        places.push_back({p, indent});
    }
    // The deepest first; among equals, those nearest the middle.
    size_t middle = program.size() * 3 / 5;
    // In 1000 bytes the middle is offset 600, so among equal indents a line at 560 comes before
    // one at 700. The stable sort keeps ties in text order.
    std::stable_sort(places.begin(), places.end(), [middle](const Place &a, const Place &b) {
        if (a.indent != b.indent) return a.indent > b.indent;
        auto distance = [middle](size_t o) { return o > middle ? o - middle : middle - o; };
        return distance(a.offset) < distance(b.offset);
    });
    int attempts = 0;
    for (const Place &place : places) {
        if (++attempts > FAULT_ATTEMPTS) break;
        std::string text = program;
        std::string pad(place.indent, ' ');
        if (kind == "break") {
            text.insert(place.offset, pad + "break;\n");
        } else if (kind == "integer") {
            text.insert(place.offset, pad + "big = 99999999999999999999;\n");
        } else {
            size_t eq = text.find(" = ", place.offset);
            // The assignment must be on this very line. " = " with both spaces does not match "=="
            // or "<=".
            if (eq == std::string::npos || text.find('\n', place.offset) < eq) continue;
            text.insert(eq + 3, "(");
        }
        std::string why;
        Executable *exe = Bench_Compile(text, &why);
        // The text still compiles, for example because the break landed inside a loop, so the next
        // place is tried.
        if (exe != nullptr) {
            Executable_Free(exe);
            continue;
        }
        if (why.find(expected) == std::string::npos) continue;
        *out = std::move(text);
        return true;
    }
    return false;
}
