#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "cli/model/program.h"
#include "cli/model/source_text.h"
#include "cli/model/textpos.h"

namespace velk::cli {

// The statements of an author's #bytecode section: one per instruction of
// the program the section assembles to, found from the assembler's span of
// each opcode and the statement grammar around it (an optional label and
// ":", the opcode, operands apart by ",", strings taken whole, an optional
// ";"; the bytecode has no comments).

// Where one statement lies, as offsets into the whole file. A case file
// has at most INT_MAX bytes, so 32 bits hold every offset: a very large
// case has millions of statements.
struct BytecodeStatement {
    uint32_t start;        // its label, or its opcode when it has none
    uint32_t label_start;  // the label's name (label_length 0: no label)
    uint32_t label_length;
    uint32_t opcode;       // its opcode's first byte
    uint32_t body_end;     // one past its last operand (or its opcode)
    uint32_t end;          // one past its ";", or body_end when it has none
    uint32_t line;         // the 0-based file line of its opcode
    bool first_on_line;    // only blanks stand before start on its line
    bool target_is_index;  // its first operand is written as a number
};

// The statements of the section at offset of the text that lines index
// (which ends in a zero byte past its size), one per instruction of
// assembled; empty when a span is missing or a string is open.
std::vector<BytecodeStatement> Bytecode_Statements(const LineIndex &lines, size_t offset,
                                                   const Program &assembled);

// The annotations of the #bytecode section of length bytes at offset of
// text: each "#~" outside a string, up to the end of its line (any of the
// three line breaks), as offsets into the whole text. velk blanks them out
// before it assembles the section, as a comment would be; the assembler and
// velk-test know nothing of them.
std::vector<TextSpan> Bytecode_Annotations(std::string_view text, size_t offset, size_t length);

// Whether a string of the section at offset of text runs across at (strings
// have no escapes: every '"' opens or closes one).
bool Bytecode_InString(std::string_view text, size_t offset, size_t at);

}  // namespace velk::cli
