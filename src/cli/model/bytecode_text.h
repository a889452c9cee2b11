#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/model/program.h"
#include "cli/model/source_text.h"
#include "cli/model/textpos.h"

namespace velk::cli {

// The statements of an author's #bytecode section: one per instruction of
// the program the section assembles to, as the library's statement reader
// (<velk/assembler/reader.h>) reads them with the assembler's grammar.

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

// The statements of the section of length bytes at offset of the text
// that lines index, one per instruction of assembled, read with the
// section's annotations blanked out as it was assembled; empty when they
// are not one per instruction (the section does not read, or assembled is
// not its program).
std::vector<BytecodeStatement> Bytecode_Statements(const LineIndex &lines, size_t offset,
                                                   size_t length, const Program &assembled);

// The same, for a case text whose #bytecode section starts at offset and
// runs to the next directive or the end.
std::vector<BytecodeStatement> Bytecode_Statements(const LineIndex &lines, size_t offset,
                                                   const Program &assembled);

// The annotations of the #bytecode section of length bytes at offset of
// text: each "#~" outside a string, up to the end of its line (any of the
// three line breaks), as offsets into the whole text. velk blanks them out
// before it assembles the section, as a comment would be; the assembler and
// velk-test know nothing of them.
std::vector<TextSpan> Bytecode_Annotations(std::string_view text, size_t offset, size_t length);

// Whether the #bytecode section of length bytes at offset of text holds
// annotations; if so, *blanked is the section with each blanked out, as
// velk assembles it (every other byte keeps its offset).
bool Bytecode_Blanked(std::string_view text, size_t offset, size_t length, std::string *blanked);

// Whether a string of the section at offset of text runs across at (strings
// have no escapes: every '"' opens or closes one).
bool Bytecode_InString(std::string_view text, size_t offset, size_t at);

}  // namespace velk::cli
