#pragma once
// The statements of bytecode text: the one grammar that both the assembler
// and the statement reader (reader.h) read with. The grammar finds each
// part and reports what the text gets wrong; a sink says what becomes of
// each part, as soon as it is read, and may refuse it with a report of its
// own (the assembler refuses a label defined twice, an unknown opcode, an
// operand without a value). The sink's calls are inlined into the
// grammar's loop. Internal to the assembler.
//
//   program   -> { statement ";" } [ statement ]
//   statement -> [ identifier ":" ] opcode [ operand { "," operand } ]
//   operand   -> string | floating | integer | identifier
//
// A sink has these members, called in the text's order:
//   void onStart(const char *at)                the statement's first byte
//   bool onLabel(Slice name, const char *colon) once its opcode's name is read
//   bool onOpcode(Slice name, int opcode)       before its operands; opcode -1 for a
//                                               name that names none
//   bool onString(Slice quoted, int index), onInteger(Slice digits, uint64_t short_value,
//        int index), onFloat(Slice digits, int index), onName(Slice name, int index)
//                                               each operand (operands.h)
//   void onComma(int index, const char *at)     each "," after an operand
//   bool onStatement(Slice opcode_name, int opcode, int operand_count,
//                    const char *semicolon)     its end; semicolon null when it has none
#include "velk/assembler/opcode_index.h"
#include "velk/assembler/operands.h"

namespace velk_internal::asmtext {

// statement -> [ identifier ":" ] opcode [ operand { "," operand } ] [ ";" ]
// Starts at a byte that is not white space.
template <typename Sink>
inline bool readStatement(Cursor *text, Sink *sink)
{
    if (!isIdentStart(*text->cur)) {
        ASM_REPORT_HERE(text, false, "Missing opcode");
        return false;
    }
    sink->onStart(text->cur);
    Slice first = readIdentifier(text);
    text->cur = skipSpaces(text->cur, text->end);
    Slice opcode = first;
    if (text->cur != text->end && *text->cur == ':') {
        const char *colon = text->cur;
        text->cur = skipSpaces(colon + 1, text->end);
        if (text->cur == text->end || !isIdentStart(*text->cur)) {
            ASM_REPORT_HERE(text, false, "Missing opcode after label");
            return false;
        }
        opcode = readIdentifier(text);
        text->cur = skipSpaces(text->cur, text->end);
        // The label is taken before the operands are read, so that a
        // statement may refer to its own label.
        if (!sink->onLabel(first, colon)) return false;
    }
    int number = findOpcode(opcode.start, opcode.length);
    if (!sink->onOpcode(opcode, number)) return false;
    int count = readOperands(text, sink);
    if (count < 0) return false;
    const char *semicolon = nullptr;
    if (text->cur != text->end && *text->cur == ';') semicolon = text->cur++;
    return sink->onStatement(opcode, number, count, semicolon);
}

// program -> { statement ";" } [ statement ]
// Reads every statement into sink; false at the first the grammar or the
// sink refuses.
template <typename Sink>
bool readProgram(Cursor *text, Sink *sink)
{
    for (;;) {
        text->cur = skipLineBreaksAndIndents(text->cur, text->end);
        if (text->cur == text->end) return true;
        if (!readStatement(text, sink)) return false;
    }
}

}  // namespace velk_internal::asmtext
