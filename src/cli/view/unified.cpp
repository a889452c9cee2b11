// The unified view of a failed case: both programs as listings, and the
// unified diff from one to the other.
#include "cli/view/diff.h"
#include "cli/view/rows.h"

namespace velk::cli {

void Diff_Listings(const DiffInput &input, std::string *expected, std::string *compiled)
{
    // Both listings take their names from this one alignment, so a row's label reads the same on
    // either side and a jump differs only where its target's row does.
    DiffRows a = DiffRows_Of(input);
    bool escaped = false;
    for (int side = 0; side < 2; side++) {
        bool is_compiled = side == 1;
        const Program &program = is_compiled ? *input.compiled : *input.assembled;
        const std::vector<int> &rows = is_compiled ? a.compiled_rows : a.expected_rows;
        std::string *out = is_compiled ? compiled : expected;
        out->clear();
        for (int i = 0; i < Program_Size(program); i++) {
            // The label goes on its own line before the instruction. The rows are never marked
            // here, so no name carries DIFF_UNWRITTEN_MARK.
            std::string name = DiffRows_Name(a, static_cast<size_t>(rows[i]), is_compiled);
            if (!name.empty()) *out += name + ":\n";
            *out +=
                "    " + DiffRows_Instruction(program, i, a, is_compiled, false, &escaped) + ";\n";
        }
    }
}

std::string Diff_Unified(const DiffInput &input)
{
    std::string expected, compiled;
    Diff_Listings(input, &expected, &compiled);
    // In a unified diff's header a tab ends the file name, which lets the headings contain spaces.
    return Align_UnifiedDiff(expected, compiled, std::string(DIFF_RIGHT_HEADING) + "\t",
                             std::string(DIFF_LEFT_HEADING) + "\t");
}

}  // namespace velk::cli
