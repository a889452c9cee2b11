#include "cli/view/listing.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "velk/common/float_text.h"

namespace velk::cli {

namespace {

// Where instruction index came from, within where's text.
size_t span_offset(const DecodedInstr &instr, const SpanText &where)
{
    return where.base + static_cast<size_t>(instr.offset < 0 ? 0 : instr.offset);
}

// "LINE:COL" left-aligned in eight columns.
void append_position(const DecodedInstr &instr, const SpanText &where, std::string *out)
{
    TextPos pos = TextPos_At(*where.lines, span_offset(instr, where));
    size_t before = out->size();
    *out += std::to_string(pos.line);
    *out += ':';
    *out += std::to_string(pos.column);
    size_t width = out->size() - before;
    if (width < 8) out->append(8 - width, ' ');
}

// Appends operand k of instruction index; false with *why when it has no text.
bool append_operand(const DecodedInstr &instr, int index, int k, const std::vector<int> &labels,
                    std::string *out, std::string *why)
{
    const Operand &op = instr.ops[k];
    const char *name = Executable_GetOpcodeName(instr.opcode);
    char text[FLOAT_TEXT_MAX + 160];
    // A target outside the program names no instruction to put a label on;
    // it is written as the index itself, which assembles to the same operand.
    if (k == 0 && instr.target_inside) {
        *out += 'L';
        *out += std::to_string(labels[static_cast<size_t>(instr.target)]);
        return true;
    }
    switch (op.type) {
        case OPTP_INT:
            if (op.as_int < 0) {
                snprintf(text, sizeof text,
                         "Instruction %d (%s) has the negative integer operand %" PRId64
                         ", which the bytecode text cannot express",
                         index, name, op.as_int);
                *why = text;
                return false;
            }
            *out += std::to_string(op.as_int);
            return true;
        case OPTP_FLOAT:
            if (!Float_FindAssemblerText(op.as_float, text, sizeof text)) {
                snprintf(text, sizeof text,
                         "Instruction %d (%s) has the float operand %.17g, which no decimal "
                         "text of the bytecode format reproduces",
                         index, name, op.as_float);
                *why = text;
                return false;
            }
            *out += text;
            return true;
        default:
            if (strchr(op.as_string, '"') != nullptr) {
                snprintf(text, sizeof text,
                         "Instruction %d (%s) has a string operand holding a double quote, "
                         "which the bytecode text cannot express",
                         index, name);
                *why = text;
                return false;
            }
            *out += '"';
            *out += op.as_string;
            *out += '"';
            return true;
    }
}

}  // namespace

bool Listing_Render(const Program &program, const SpanText *positions, std::string *out,
                    ListingFailure *failure)
{
    // Labels are numbered in instruction order, so a listing reads top to
    // bottom as L0, L1, ...
    size_t count = static_cast<size_t>(Program_Size(program));
    std::vector<int> labels(count, -1);
    for (int i = 0; i < Program_Size(program); i++) {
        const InstrHead &instr = Program_Head(program, i);
        if (instr.has_target && instr.target_inside) labels[static_cast<size_t>(instr.target)] = 0;
    }
    int next = 0;
    for (int &label : labels)
        if (label == 0) label = next++;

    out->clear();
    for (size_t i = 0; i < count; i++) {
        const DecodedInstr instr = Program_At(program, static_cast<int>(i));
        if (labels[i] >= 0) {
            *out += 'L';
            *out += std::to_string(labels[i]);
            *out += ":\n";
        }
        if (positions != nullptr)
            append_position(instr, *positions, out);
        else
            *out += "    ";
        *out += Executable_GetOpcodeName(instr.opcode);
        for (int k = 0; k < instr.count; k++) {
            *out += k == 0 ? " " : ", ";
            if (!append_operand(instr, static_cast<int>(i), k, labels, out, &failure->message)) {
                failure->index = static_cast<int>(i);
                out->clear();
                return false;
            }
        }
        *out += ";\n";
    }
    return true;
}

bool Listing_Render(Executable *exe, const SpanText *positions, std::string *out,
                    ListingFailure *failure)
{
    return Listing_Render(Program_Decode(exe), positions, out, failure);
}

std::string Listing_DescribeFailure(const Program &program, const ListingFailure &failure,
                                    std::string_view name, const SpanText &where, bool colour)
{
    std::string out = Printable(name) + ":";
    std::string headline =
        Paint(colour, Colour::RED, LISTING_ERROR_HEADING) + " :: " + Printable(failure.message);
    if (failure.index < 0) return out + " " + headline + "\n";
    const DecodedInstr instr = Program_At(program, failure.index);
    size_t offset = span_offset(instr, where);
    TextPos pos = TextPos_At(*where.lines, offset);
    out += std::to_string(pos.line) + ":" + std::to_string(pos.column) + ": " + headline + "\n";
    out +=
        TextPos_Snippet(*where.lines, offset,
                        static_cast<size_t>(instr.length < 0 ? 0 : instr.length), "", "", colour);
    return out;
}

}  // namespace velk::cli
