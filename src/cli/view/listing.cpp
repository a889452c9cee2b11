#include "cli/view/listing.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "velk/common/float_text.h"

namespace velk::cli {

namespace {

// Where instruction index came from, within where's text.
size_t span_offset(const DecodedInstr &instr, const SpanText &where)
{
    return where.base + static_cast<size_t>(instr.offset < 0 ? 0 : instr.offset);
}

// Appends the decimal digits of value.
void append_decimal(int64_t value, std::string *out)
{
    // Most operands have one digit (POP 1, CALL 0, 1): written without the
    // conversion and the copy, 2.2 % fewer instructions for a listing.
    if (value >= 0 && value < 10) {
        *out += static_cast<char>('0' + value);
        return;
    }
    char digits[24];
    char *end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out->append(digits, static_cast<size_t>(end - digits));
}

// "LINE:COL" left-aligned in eight columns.
void append_position(const DecodedInstr &instr, const SpanText &where, std::string *out)
{
    TextPos pos = TextPos_At(*where.lines, span_offset(instr, where));
    size_t before = out->size();
    append_decimal(pos.line, out);
    *out += ':';
    append_decimal(pos.column, out);
    size_t width = out->size() - before;
    if (width < 8) out->append(8 - width, ' ');
}

// The texts of the float operands found so far, by the value's bits: the
// search costs thousands of instructions a value, and programs repeat their
// constants (on a generated 200 kB program, 331 values among 808 operands).
using FloatTexts = std::unordered_map<uint64_t, std::string>;

// The text of the float operand value, searched for once a value; false
// when it has none.
bool float_text(double value, FloatTexts *found, std::string_view *text)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    auto known = found->find(bits);
    if (known == found->end()) {
        char buffer[FLOAT_TEXT_MAX];
        if (!Float_FindAssemblerText(value, buffer, sizeof buffer)) return false;
        known = found->emplace(bits, buffer).first;
    }
    *text = known->second;
    return true;
}

// Appends operand k of instruction index; false with *why when it has no text.
bool append_operand(const DecodedInstr &instr, int index, int k, const std::vector<int> &labels,
                    FloatTexts *floats, std::string *out, std::string *why)
{
    const Operand &op = instr.ops[k];
    const char *name = Executable_GetOpcodeName(instr.opcode);
    char text[FLOAT_TEXT_MAX + 160];
    // A target outside the program names no instruction to put a label on;
    // it is written as the index itself, which assembles to the same operand.
    if (k == 0 && instr.target_inside) {
        *out += 'L';
        append_decimal(labels[static_cast<size_t>(instr.target)], out);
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
            append_decimal(op.as_int, out);
            return true;
        case OPTP_FLOAT: {
            std::string_view found;
            if (!float_text(op.as_float, floats, &found)) {
                snprintf(text, sizeof text,
                         "Instruction %d (%s) has the float operand %.17g, which no decimal "
                         "text of the bytecode format reproduces",
                         index, name, op.as_float);
                *why = text;
                return false;
            }
            *out += found;
            return true;
        }
        default: {
            std::string_view string = op.as_string;
            if (string.find('"') != std::string_view::npos) {
                snprintf(text, sizeof text,
                         "Instruction %d (%s) has a string operand holding a double quote, "
                         "which the bytecode text cannot express",
                         index, name);
                *why = text;
                return false;
            }
            *out += '"';
            *out += string;
            *out += '"';
            return true;
        }
    }
}

}  // namespace

bool Listing_Render(const Program &program, const SpanText *positions, std::string *out,
                    ListingFailure *failure)
{
    int count = Program_Size(program);
    std::vector<int> labels = Program_LabelNumbers(program);

    // How each opcode's line starts: the indentation (unless a position
    // takes its place), the name, and the space before an operand.
    std::string heads[OPCODE_COUNT];
    for (int opcode = 0; opcode < OPCODE_COUNT; opcode++) {
        if (positions == nullptr) heads[opcode] = "    ";
        heads[opcode] += Executable_GetOpcodeName(opcode);
        if (instr_table[opcode].opcount > 0) heads[opcode] += ' ';
    }

    FloatTexts floats;
    out->clear();
    for (int i = 0; i < count; i++) {
        const DecodedInstr instr = Program_At(program, i);
        if (labels[static_cast<size_t>(i)] >= 0) {
            *out += 'L';
            append_decimal(labels[static_cast<size_t>(i)], out);
            *out += ":\n";
        }
        if (positions != nullptr) append_position(instr, *positions, out);
        *out += heads[instr.opcode];
        for (int k = 0; k < instr.count; k++) {
            if (k > 0) *out += ", ";
            if (!append_operand(instr, i, k, labels, &floats, out, &failure->message)) {
                failure->index = i;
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
