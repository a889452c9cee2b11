#include "cli/diff.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/style.h"
#include "cli/textpos.h"

namespace {

constexpr std::string_view LEFT_HEADING = "compiled (#source)";
constexpr std::string_view RIGHT_HEADING = "expected (#bytecode)";
constexpr std::string_view END_OF_PROGRAM = "(end of program)";
// Space between the two columns.
constexpr std::string_view COLUMN_GAP = "   ";

void append_string_operand(const char *text, std::string *out)
{
    *out += '"';
    for (const char *p = text; *p != 0; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\n') {
            *out += "\\n";
        } else if (c == '\t') {
            *out += "\\t";
        } else if (c == '\r') {
            *out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            *out += hex;
        } else {
            *out += static_cast<char>(c);
        }
    }
    *out += '"';
}

void append_operand(const Operand &op, std::string *out)
{
    char text[64];
    switch (op.type) {
        case OPTP_INT:
            snprintf(text, sizeof text, "%lld", static_cast<long long>(op.as_int));
            *out += text;
            break;
        case OPTP_FLOAT:
            snprintf(text, sizeof text, "%.17g", op.as_float);
            *out += text;
            break;
        default:
            append_string_operand(op.as_string, out);
            break;
    }
}

// text cut to width, its end replaced by "..." when it was longer.
std::string fit(const std::string &text, size_t width)
{
    if (text.size() <= width) return text + std::string(width - text.size(), ' ');
    return text.substr(0, width - 3) + "...";
}

// The snippet of instruction index's span in where, or nothing when the
// program has no instruction there.
std::string snippet(Executable *exe, int index, const SpanText &where, std::string_view indent,
                    std::string_view label, bool colour)
{
    int offset = Executable_GetInstrOffset(exe, index);
    int length = Executable_GetInstrLength(exe, index);
    if (offset < 0 || length < 0) return "";
    return TextPos_Snippet(where.text, where.len, where.base + static_cast<size_t>(offset),
                           static_cast<size_t>(length), indent, label, colour);
}

}  // namespace

std::string Diff_InstructionText(Executable *exe, int index)
{
    int opcode;
    Operand opv[MAX_OPS];
    int opc = MAX_OPS;
    if (!Executable_Fetch(exe, index, &opcode, opv, &opc)) return std::string(END_OF_PROGRAM);
    std::string out = Executable_GetOpcodeName(opcode);
    for (int k = 0; k < opc; k++) {
        out += k == 0 ? " " : ", ";
        append_operand(opv[k], &out);
    }
    return out;
}

int Diff_FirstDifference(const DiffInput &input)
{
    // Both kinds of instruction line name the instruction first, as
    // "at index N"; only the size line names none.
    constexpr std::string_view AT_INDEX = "at index ";
    size_t at = input.log.find(AT_INDEX);
    if (at != std::string_view::npos) {
        std::string digits(input.log.substr(at + AT_INDEX.size(), 12));
        return atoi(digits.c_str());
    }
    int a = input.compiled->bodyl;
    int b = input.assembled->bodyl;
    return a < b ? a : b;
}

std::string Diff_Render(const DiffInput &input, bool colour, std::string_view indent)
{
    int first = Diff_FirstDifference(input);
    int longest = input.compiled->bodyl > input.assembled->bodyl ? input.compiled->bodyl
                                                                 : input.assembled->bodyl;
    int from = first - DIFF_CONTEXT < 0 ? 0 : first - DIFF_CONTEXT;
    int to = first + DIFF_CONTEXT >= longest ? longest - 1 : first + DIFF_CONTEXT;
    if (to < first) to = first;  // a difference at the end of both: show that row

    size_t width = LEFT_HEADING.size();
    for (int i = from; i <= to; i++) {
        size_t n = Diff_InstructionText(input.compiled, i).size();
        if (n > width) width = n;
    }
    if (width > static_cast<size_t>(DIFF_COLUMN_MAX)) width = DIFF_COLUMN_MAX;
    size_t digits = std::to_string(to).size();

    std::string out;
    std::string gutter_blank(2 + digits + 1, ' ');
    out += std::string(indent) + gutter_blank +
           Paint(colour, Colour::BOLD, fit(std::string(LEFT_HEADING), width)) +
           std::string(COLUMN_GAP) + Paint(colour, Colour::BOLD, RIGHT_HEADING) + "\n";
    for (int i = from; i <= to; i++) {
        std::string number = std::to_string(i);
        std::string gutter =
            (i == first ? "> " : "  ") + std::string(digits - number.size(), ' ') + number + " ";
        std::string row = fit(Diff_InstructionText(input.compiled, i), width) +
                          std::string(COLUMN_GAP) + Diff_InstructionText(input.assembled, i);
        if (i != first) {
            out += std::string(indent) + gutter + row + "\n";
            continue;
        }
        out += std::string(indent) + Paint(colour, Colour::YELLOW, gutter + row) + "\n";
        std::string under = std::string(indent) + gutter_blank + "  ";
        out += snippet(input.compiled, i, input.source, under, "source   ", colour);
        out += snippet(input.assembled, i, input.bytecode, under, "bytecode ", colour);
    }
    return out;
}
