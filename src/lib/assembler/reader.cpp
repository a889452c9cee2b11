#include "velk/assembler/reader.h"

#include <climits>

#include "velk/assembler/statements.h"
#include "velk/utils/assert.h"

namespace velk {

namespace {

using namespace velk_internal::asmtext;

// A blank inside a line, as an indent is made of.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// The statement grammar's sink that keeps each part's place and hands each
// whole statement on.
struct Reading {
    Cursor text;
    AsmStatementFn each;
    void *context;
    AsmStatement statement;
    // The line of the text at counted, which the next statement's lines
    // are counted on from, so that the text is counted once.
    int line;
    const char *counted;
    bool stopped;  // each asked to stop

    int at(const char *p) const { return offsetOf(&text, p); }

    void onStart(const char *start)
    {
        statement = {};
        statement.start = at(start);
        statement.colon = -1;
        statement.semicolon = -1;
    }

    bool onLabel(Slice name, const char *colon)
    {
        statement.label_offset = at(name.start);
        statement.label_length = name.length;
        statement.colon = at(colon);
        return true;
    }

    bool onOpcode(Slice name, int opcode)
    {
        statement.opcode_offset = at(name.start);
        statement.opcode_length = name.length;
        statement.opcode = opcode;
        statement.body_end = at(name.start + name.length);
        return true;
    }

    bool onOperand(AsmOperandKind kind, Slice written, int index)
    {
        if (index == ASM_STATEMENT_OPERANDS) return true;  // the grammar refuses it
        statement.operands[index] = {kind, at(written.start), written.length, -1};
        statement.body_end = at(written.start + written.length);
        return true;
    }
    bool onString(Slice quoted, int index) { return onOperand(AsmOperand_STRING, quoted, index); }
    bool onInteger(Slice digits, uint64_t, int index)
    {
        return onOperand(AsmOperand_INTEGER, digits, index);
    }
    bool onFloat(Slice digits, int index) { return onOperand(AsmOperand_FLOAT, digits, index); }
    bool onName(Slice name, int index) { return onOperand(AsmOperand_NAME, name, index); }

    void onComma(int index, const char *comma) { statement.operands[index].comma = at(comma); }

    bool onStatement(Slice, int, int operand_count, const char *semicolon)
    {
        statement.operand_count = operand_count;
        if (semicolon != nullptr) statement.semicolon = at(semicolon);
        statement.end = semicolon != nullptr ? at(semicolon + 1) : statement.body_end;
        statement.line = lineOf(text.begin + statement.opcode_offset);
        statement.indent = indentOf(text.begin + statement.start);
        if (each(context, &statement)) return true;
        stopped = true;
        return false;
    }

    // The line of p, at or after counted.
    int lineOf(const char *p)
    {
        for (; counted < p; counted++) {
            bool feed = *counted == '\n';
            bool lone_return = *counted == '\r' && (counted + 1 == text.end || counted[1] != '\n');
            if (feed || lone_return) line++;
        }
        return line;
    }

    // The blanks before p on its line, or -1.
    int indentOf(const char *p) const
    {
        const char *q = p;
        while (q != text.begin && isBlank(q[-1])) q--;
        if (q != text.begin && q[-1] != '\n' && q[-1] != '\r') return -1;
        return static_cast<int>(p - q);
    }
};

}  // namespace

bool Assembler_ReadStatements(std::string_view text, AsmStatementFn each, void *context,
                              Error *error)
{
    VELK_ASSERT(each != NULL);
    VELK_ASSERT(error != NULL);
    if (text.size() > static_cast<size_t>(INT_MAX)) {
        Error_Report(error, false, "Text of %zu bytes is too long", text.size());
        return false;
    }
    const char *begin = text.data();
    Reading reading = {};
    reading.text = {begin, begin + text.size(), begin, error};
    reading.each = each;
    reading.context = context;
    reading.counted = begin;
    bool whole = readProgram(&reading.text, &reading);
    VELK_ASSERT(whole || reading.stopped || error->occurred);
    return whole;
}

}  // namespace velk
