/*
 * Aligns the two programs of a case once and answers questions about rows and instructions from
 * the result. DiffRows_Of must run first: the other vectors are derived from its rows, and the
 * naming functions index them without a bounds check. DiffRows_Instruction takes a target's text
 * from DiffRows_Name and leaves its other operands to append_operand.
 */
#include "cli/view/rows.h"

#include <cstdio>
#include <cstring>

#include "cli/term/style.h"
#include "cli/view/labels.h"
#include "velk/common/float_text.h"

namespace velk::cli {

namespace {

void append_operand(const Operand &op, std::string *out, bool *escaped)
{
    bool has_text;
    switch (op.type) {
        case OPTP_INT:
            *out += std::to_string(op.as_int);
            break;
        case OPTP_FLOAT:
            *out += DiffRows_FloatText(op.as_float, &has_text);
            if (!has_text) *out += " (no bytecode text)";
            break;
        default: {
            std::string shown = Printable_Quoted(op.as_string);
            // The quotes account for two characters, so any other length means something was
            // escaped: a three-byte string holding one control byte comes out longer than 5. The
            // flag is only ever set, so one variable can gather the answer over many instructions,
            // and the caller must clear it first.
            if (shown.size() != strlen(op.as_string) + 2) *escaped = true;
            *out += shown;
            break;
        }
    }
}

}  // namespace

std::string DiffRows_FloatText(double value, bool *has_text)
{
    char text[FLOAT_TEXT_MAX];
    *has_text = Float_FindAssemblerText(value, text, sizeof text);
    // 17 significant digits tell any two finite doubles apart, so different values still read
    // differently here.
    if (!*has_text) snprintf(text, sizeof text, "%.17g", value);
    return text;
}

DiffRows DiffRows_Of(const DiffInput &input)
{
    DiffRows a;
    a.rows = Align_Programs(*input.assembled, *input.compiled);
    static const std::vector<BytecodeStatement> none;
    std::string_view text = input.bytecode.lines != nullptr ? input.bytecode.lines->text : "";
    const std::vector<BytecodeStatement> &statements =
        input.statements != nullptr ? *input.statements : none;
    a.names = Labels_OfView(a.rows, *input.assembled, *input.compiled, text, statements);
    a.expected_rows = Align_RowsOf(a.rows, true, Program_Size(*input.assembled));
    a.compiled_rows = Align_RowsOf(a.rows, false, Program_Size(*input.compiled));
    a.compiled_target.assign(a.rows.size(), 0);
    // If compiled instruction 2 jumps to instruction 5, and that one sits in row 7,
    // compiled_target[7] becomes 1. A target outside the program has no row and must not be used
    // as an index.
    for (int i = 0; i < Program_Size(*input.compiled); i++) {
        const InstrHead instr = Program_Head(*input.compiled, i);
        if (instr.target_inside) {
            int row = a.compiled_rows[static_cast<size_t>(instr.target)];
            a.compiled_target[static_cast<size_t>(row)] = 1;
        }
    }
    // A name is the author's where the row's #bytecode statement carries it.
    a.unwritten.assign(a.rows.size(), 0);
    for (size_t r = 0; r < a.rows.size(); r++)
        if (!a.names[r].empty() && Labels_Author(a.rows, r, text, statements) != a.names[r])
            a.unwritten[r] = 1;
    return a;
}

void DiffRows_MarkUnwritten(DiffRows *a)
{
    a->marked = true;
}

std::string DiffRows_Name(const DiffRows &a, size_t row, bool compiled)
{
    if (compiled) return a.compiled_target[row] != 0 ? a.names[row] : "";
    if (!a.marked || a.unwritten[row] == 0) return a.names[row];
    return a.names[row] + DIFF_UNWRITTEN_MARK;
}

std::string DiffRows_Instruction(const Program &program, int index, const DiffRows &a,
                                 bool compiled, bool arrow, bool *escaped)
{
    const DecodedInstr instr = Program_At(program, index);
    const std::vector<int> &rows = compiled ? a.compiled_rows : a.expected_rows;
    std::string out = Executable_GetOpcodeName(instr.opcode);
    for (int k = 0; k < instr.count; k++) {
        out += k == 0 ? " " : ", ";
        // Only the first operand can be a target. One outside the program is printed as its
        // number, since rows has no entry for it.
        if (k == 0 && instr.has_target) {
            if (arrow) out += "-> ";
            out += instr.target_inside
                       ? DiffRows_Name(a, static_cast<size_t>(rows[instr.target]), compiled)
                       : std::to_string(instr.target);
            continue;
        }
        append_operand(instr.ops[k], &out, escaped);
    }
    return out;
}

}  // namespace velk::cli
