#pragma once
// The statements of bytecode text as the assembler reads them, for tools
// that show or edit the text: each statement's label, opcode, operands and
// separators with their places, its line and its indentation. The reader
// and the assembler read with one grammar, so they never disagree on where
// a statement lies or on what is wrong with the text; the reader gives no
// values and checks nothing the assembler checks beyond the grammar (an
// unknown opcode, a label defined twice, an operand list the opcode does
// not take, an integer too big are read as written).
#include <cstdint>
#include <string_view>

#include "velk/utils/error.h"

namespace velk {
#pragma GCC visibility push(default)

// Operands one statement may hold: more than any opcode takes (MAX_OPS), so
// that an operand-count mismatch reaches the builder, which names the
// opcode in its message; eight is the limit the textual format sets.
constexpr int ASM_STATEMENT_OPERANDS = 8;

// What an operand is written as.
enum AsmOperandKind : uint8_t {
    AsmOperand_INTEGER,  // digits: 42
    AsmOperand_FLOAT,    // digits "." digits: 1.5
    AsmOperand_STRING,   // '"' bytes '"', no escapes
    AsmOperand_NAME,     // an identifier: a label
};

// One operand. Places are byte offsets into the text read.
struct AsmOperandText {
    AsmOperandKind kind;  // what it is written as
    int offset;           // its first byte (a string's opening quote)
    int length;           // its bytes (a string's with both quotes)
    int comma;            // the "," after it; -1 for the last operand
};

// One statement: [ label ":" ] opcode [ operand { "," operand } ] [ ";" ].
struct AsmStatement {
    int start;          // its first byte: its label's, or its opcode's when it has none
    int label_offset;   // its label's name
    int label_length;   // 0: no label
    int colon;          // the ":" after its label; -1 without one
    int opcode_offset;  // its opcode's name
    int opcode_length;  // its bytes
    int opcode;         // the opcode the name names, -1 for a name that names none
    int operand_count;  // operands[0] to operands[operand_count - 1] are its operands
    AsmOperandText operands[ASM_STATEMENT_OPERANDS];  // in the text's order
    int body_end;   // one past its last operand, or its opcode when it has none
    int semicolon;  // its ";"; -1 without one
    int end;        // one past its ";", else body_end
    int line;       // the 0-based line of its opcode ("\n", "\r\n" and a lone "\r" end a line)
    // The bytes of blanks (space, tab, vertical tab, form feed) between the
    // start of its line (or of the text) and start; -1 when anything else
    // stands there, such as an earlier statement.
    int indent;
};

// Called with each statement read, in the text's order; the record lives
// until the call returns. Returning false stops the reading.
using AsmStatementFn = bool (*)(void *context, const AsmStatement *statement);

// Reads the statements of the bytecode text, handing each to each with
// context. True when the whole text was read; false when each stopped it
// (no report), or after reporting into error the first fault of the
// grammar, at the place and with the message the assembler gives (a text
// over INT_MAX bytes is refused whole). The reader holds no memory.
bool Assembler_ReadStatements(std::string_view text, AsmStatementFn each, void *context,
                              Error *error);

#pragma GCC visibility pop
}  // namespace velk
