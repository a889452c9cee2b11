#include "common/disasm.h"

#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "utils/assert.h"
#include "utils/heap.h"

namespace {

// Fraction digits tried by the float search. 17 significant digits identify
// any double; more only help where the digit arithmetic drifts.
constexpr int FLOAT_SEARCH_MAX_FRACTION = 25;
// Significant digits tried for values far from 1, where fraction digits
// alone do not reach: a few past the 17 that identify any double.
constexpr int FLOAT_SEARCH_MAX_SIGNIFICANT = 20;
// Steps the digit-by-digit search may take before it gives up.
constexpr int FLOAT_SEARCH_MAX_NODES = 20000;
// How far the search moves the last digit of each candidate up and down.
constexpr int FLOAT_SEARCH_NEIGHBOURS = 9;

bool is_target_operand(int opcode, int opno)
{
    switch (opcode) {
        case JUMP:
        case JUMPIFANDPOP:
        case JUMPIFNOTANDPOP:
        case PUSHFUN:
            return opno == 0;
        default:
            return false;
    }
}

// Whether the candidate text reproduces v; candidates come from printf and
// always have the digits-point-digits shape.
bool reproduces(const char *text, double v)
{
    return Float_FromAssemblerText(text, strlen(text)) == v;
}

// Adds delta (-9..9) to the digit at pos, carrying or borrowing through the
// digits before it; false when the result would need a sign or a new digit.
bool nudge_digit(char *text, size_t pos, int delta)
{
    int i = (int)pos;
    int carry = delta;
    while (i >= 0 && carry != 0) {
        if (text[i] == '.') {
            i--;
            continue;
        }
        int d = text[i] - '0' + carry;
        carry = 0;
        while (d < 0) {
            d += 10;
            carry--;
        }
        while (d > 9) {
            d -= 10;
            carry++;
        }
        text[i] = (char)('0' + d);
        i--;
    }
    return carry == 0;
}

// Tries the text and its neighbours in the digit at position last (moved up
// and down by 1..FLOAT_SEARCH_NEIGHBOURS); copies the first that reproduces v.
bool try_with_neighbours(const char *text, size_t last, double v, char *buf)
{
    size_t n = strlen(text);
    for (int delta = 0; delta <= FLOAT_SEARCH_NEIGHBOURS; delta++) {
        for (int sign = 1; sign >= -1; sign -= 2) {
            if (delta == 0 && sign < 0) continue;
            char candidate[FLOAT_TEXT_MAX];
            memcpy(candidate, text, n + 1);
            if (!nudge_digit(candidate, last, sign * delta)) continue;
            if (reproduces(candidate, v)) {
                memcpy(buf, candidate, n + 1);
                return true;
            }
        }
    }
    return false;
}

// Candidates with a given number of fraction digits: the correctly rounded
// decimal text, as printf writes it.
bool search_with_fraction(double v, int fraction, char *buf)
{
    char text[FLOAT_TEXT_MAX];
    int n = snprintf(text, sizeof text, "%.*f", fraction, v);
    if (n < 0 || n >= (int)sizeof text) return false;
    return try_with_neighbours(text, (size_t)n - 1, v, buf);
}

// Candidates with a given number of significant digits written out in full
// (zeros up to the point, or after it): reaches very large and very small
// values, where the digits that matter are far from the last one.
bool search_with_significant(double v, int digits, char *buf)
{
    char sci[64];
    snprintf(sci, sizeof sci, "%.*e", digits - 1, v);
    char mantissa[32];
    int m = 0;
    const char *p = sci;
    for (; *p != 'e'; p++)
        if (*p != '.') mantissa[m++] = *p;
    int exponent = atoi(p + 1);
    char text[FLOAT_TEXT_MAX];
    int n = 0;
    int point = exponent + 1;  // digits of the mantissa before the point
    if (point <= 0) {
        text[n++] = '0';
        text[n++] = '.';
        for (int i = 0; i < -point; i++) text[n++] = '0';
        if (n + m + 1 > (int)sizeof text) return false;
        memcpy(text + n, mantissa, (size_t)m);
        n += m;
    } else {
        if (point + m + 3 > (int)sizeof text) return false;
        for (int i = 0; i < point; i++) text[n++] = i < m ? mantissa[i] : '0';
        text[n++] = '.';
        for (int i = point; i < m; i++) text[n++] = mantissa[i];
        if (point >= m) text[n++] = '0';
    }
    text[n] = 0;
    size_t last = point <= 0 ? (size_t)n - 1 : (size_t)(m <= point ? m - 1 : m);
    return try_with_neighbours(text, last, v, buf);
}

// Depth-first search for fraction digits after a fixed integer part: at each
// digit the assembler adds d * f to the running value, so the digit that
// brings the value closest to v from below, and its two neighbours, are the
// only useful choices. Bounded by FLOAT_SEARCH_MAX_NODES steps in all.
struct DigitSearch {
    double target;
    char text[FLOAT_TEXT_MAX];
    int nodes;
};

bool search_digits(DigitSearch *s, int len, double value, double f)
{
    if (value == s->target && s->text[len - 1] != '.') {
        s->text[len] = 0;
        return true;
    }
    if (value > s->target || len + 2 >= FLOAT_TEXT_MAX || ++s->nodes > FLOAT_SEARCH_MAX_NODES)
        return false;
    f = f / 10.0;
    double best = std::floor((s->target - value) / f);
    int first = best < 0 ? 0 : best > 9 ? 9 : (int)best;
    const int choices[] = {first, first + 1, first - 1};
    for (int d : choices) {
        if (d < 0 || d > 9) continue;
        s->text[len] = (char)('0' + d);
        if (search_digits(s, len + 1, d * f + value, f)) return true;
    }
    return false;
}

bool search_digit_by_digit(double v, char *buf)
{
    char whole[FLOAT_TEXT_MAX];
    int n = snprintf(whole, sizeof whole, "%.0f", std::floor(v));
    if (n < 0 || n + 2 >= (int)sizeof whole) return false;
    for (int delta = 0; delta <= 2; delta++) {
        DigitSearch s;
        s.target = v;
        s.nodes = 0;
        memcpy(s.text, whole, (size_t)n + 1);
        if (!nudge_digit(s.text, (size_t)n - 1, -delta)) break;
        s.text[n] = '.';
        if (search_digits(&s, n + 1, Float_FromAssemblerText(s.text, (size_t)n), 1.0)) {
            memcpy(buf, s.text, strlen(s.text) + 1);
            return true;
        }
    }
    return false;
}

bool write_operand(Executable *exe, int index, int opcode, int opno, const Operand &op,
                   const int *labels, FILE *out, Error *error)
{
    const char *name = Executable_GetOpcodeName(opcode);
    // A target outside the program names no instruction to put a label on;
    // it is written as the index itself, which assembles to the same operand.
    if (is_target_operand(opcode, opno) && op.as_int >= 0 && op.as_int < exe->bodyl) {
        VELK_ASSERT(labels[op.as_int] >= 0);
        fprintf(out, "L%d", labels[op.as_int]);
        return true;
    }
    switch (op.type) {
        case OPTP_INT:
            if (op.as_int < 0) {
                Error_Report(error, false,
                             "Instruction %d (%s) has the negative integer operand %" PRId64
                             ", which the bytecode text cannot express",
                             index, name, op.as_int);
                return false;
            }
            fprintf(out, "%" PRId64, op.as_int);
            return true;
        case OPTP_FLOAT: {
            char text[FLOAT_TEXT_MAX];
            if (!Float_FindAssemblerText(op.as_float, text, sizeof text)) {
                Error_Report(error, false,
                             "Instruction %d (%s) has the float operand %.17g, which no decimal "
                             "text of the bytecode format reproduces",
                             index, name, op.as_float);
                return false;
            }
            fputs(text, out);
            return true;
        }
        case OPTP_STRING:
            if (strchr(op.as_string, '"') != NULL) {
                Error_Report(error, false,
                             "Instruction %d (%s) has a string operand holding a double quote, "
                             "which the bytecode text cannot express",
                             index, name);
                return false;
            }
            fprintf(out, "\"%s\"", op.as_string);
            return true;
        default:
            VELK_ASSERT(op.type != OPTP_PROMISE);
            return false;
    }
}

}  // namespace

// Each product has a statement of its own, as in the assembler, so that no
// compiler fuses it with the following sum into one differently rounded
// multiply-add: the value must be the assembler's to the last bit.
double Float_FromAssemblerText(const char *text, size_t len)
{
    size_t i = 0;
    double v = 0.0;
    for (; i < len && text[i] != '.'; i++) {
        double scaled = v * 10.0;
        v = scaled + (text[i] - '0');
    }
    double f = 1.0;
    for (i++; i < len; i++) {
        f = f / 10.0;
        double term = (text[i] - '0') * f;
        v = term + v;
    }
    return v;
}

bool Float_FindAssemblerText(double v, char *buf, int cap)
{
    VELK_ASSERT(buf != NULL);
    if (!std::isfinite(v) || std::signbit(v) || cap < FLOAT_TEXT_MAX) return false;
    for (int fraction = 1; fraction <= FLOAT_SEARCH_MAX_FRACTION; fraction++)
        if (search_with_fraction(v, fraction, buf)) return true;
    for (int digits = 1; digits <= FLOAT_SEARCH_MAX_SIGNIFICANT; digits++)
        if (search_with_significant(v, digits, buf)) return true;
    return search_digit_by_digit(v, buf);
}

int *Disasm_Labels(Executable *exe, Error *error)
{
    VELK_ASSERT(exe != NULL);
    int *labels = (int *)Heap_Malloc(sizeof(int) * (size_t)(exe->bodyl > 0 ? exe->bodyl : 1));
    if (labels == NULL) {
        Error_Report(error, true, "No memory");
        return NULL;
    }
    for (int i = 0; i < exe->bodyl; i++) labels[i] = -1;
    for (int i = 0; i < exe->bodyl; i++) {
        int opcode;
        Operand opv[MAX_OPS];
        int opc = MAX_OPS;
        Executable_Fetch(exe, i, &opcode, opv, &opc);
        if (!is_target_operand(opcode, 0)) continue;
        int64_t target = opv[0].as_int;
        if (target >= 0 && target < exe->bodyl) labels[target] = 0;
    }
    int next_label = 0;
    for (int i = 0; i < exe->bodyl; i++)
        if (labels[i] == 0) labels[i] = next_label++;
    return labels;
}

bool Disasm_Instruction(Executable *exe, int index, const int *labels, FILE *out, Error *error)
{
    int opcode;
    Operand opv[MAX_OPS];
    int opc = MAX_OPS;
    bool found = Executable_Fetch(exe, index, &opcode, opv, &opc);
    VELK_ASSERT(found);
    fputs(Executable_GetOpcodeName(opcode), out);
    for (int opno = 0; opno < opc; opno++) {
        fputs(opno == 0 ? " " : ", ", out);
        if (!write_operand(exe, index, opcode, opno, opv[opno], labels, out, error)) return false;
    }
    return true;
}

bool Executable_Disassemble(Executable *exe, FILE *out, Error *error)
{
    int *labels = Disasm_Labels(exe, error);
    if (labels == NULL) return false;
    bool ok = true;
    for (int i = 0; ok && i < exe->bodyl; i++) {
        if (labels[i] >= 0) fprintf(out, "L%d:\n", labels[i]);
        fputs("    ", out);
        ok = Disasm_Instruction(exe, i, labels, out, error);
        fputs(";\n", out);
    }
    Heap_Free(labels);
    return ok;
}
