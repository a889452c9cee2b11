/*
 * Ties the assembler's statements to places in the case file and finds the annotations blanked out
 * before assembly. Bytecode_Statements reads the section again through the keep callback, which
 * turns section offsets into file offsets, then checks the result against the assembled program's
 * spans. Blanking replaces bytes one for one, so offsets taken from the blanked copy hold in the
 * file too.
 */
#include "cli/model/bytecode_text.h"

#include "cli/model/annotation.h"
#include "cli/model/chars.h"
#include "test/case.h"
#include "velk/assembler/reader.h"

namespace velk::cli {

namespace {

// What the assembler's statement reader hands over, kept as the model's
// statements.
struct Kept {
    std::vector<BytecodeStatement> *out;
    size_t offset;       // the section's, in the file
    size_t first_line;   // the file line the section starts on
    bool starts_a_line;  // the section starts its file line
};

bool keep(void *context, const AsmStatement *read)
{
    Kept *kept = static_cast<Kept *>(context);
    BytecodeStatement s = {};
    auto at = [&](int offset) { return static_cast<uint32_t>(kept->offset + offset); };
    s.start = at(read->start);
    if (read->label_length > 0) s.label_start = at(read->label_offset);
    s.label_length = static_cast<uint32_t>(read->label_length);
    s.opcode = at(read->opcode_offset);
    s.body_end = at(read->body_end);
    s.end = at(read->end);
    s.line = static_cast<uint32_t>(kept->first_line + static_cast<size_t>(read->line));
    // The section's first line holds the directive too, unless the section
    // starts it.
    s.first_on_line = read->indent >= 0 && (kept->starts_a_line || read->line > 0 ||
                                            static_cast<size_t>(read->start - read->indent) > 0);
    s.target_is_index = read->operand_count > 0 && (read->operands[0].kind == AsmOperand_INTEGER ||
                                                    read->operands[0].kind == AsmOperand_FLOAT);
    kept->out->push_back(s);
    return true;
}

}  // namespace

std::vector<BytecodeStatement> Bytecode_Statements(const LineIndex &lines, size_t offset,
                                                   size_t length, const Program &assembled)
{
    if (Program_Size(assembled) == 0) return {};
    std::string_view text = lines.text;
    // The assembler read the section with its annotations blanked out.
    std::string_view section = text.substr(offset, length);
    // Declared outside the if because section may view its bytes until the read is over.
    std::string blanked;
    if (Bytecode_Blanked(text, offset, length, &blanked)) section = blanked;
    std::vector<BytecodeStatement> out;
    out.reserve(static_cast<size_t>(Program_Size(assembled)));
    size_t first_line = LineIndex_LineOf(lines, offset);
    Kept kept = {&out, offset, first_line, LineIndex_Start(lines, first_line) == offset};
    Error error;
    Error_Init(&error);
    bool whole = Assembler_ReadStatements(section, keep, &kept, &error);
    Error_Free(&error);
    if (!whole || out.size() != static_cast<size_t>(Program_Size(assembled))) return {};
    // One statement per instruction, each where the assembler placed it.
    for (int i = 0; i < Program_Size(assembled); i++) {
        // Equal counts do not prove that the program belongs to this text, so each opcode must
        // also stand where the program's span says.
        int at, span_length;
        Program_Span(assembled, i, &at, &span_length);
        if (static_cast<size_t>(at) + offset != out[i].opcode) return {};
    }
    return out;
}

std::vector<BytecodeStatement> Bytecode_Statements(const LineIndex &lines, size_t offset,
                                                   const Program &assembled)
{
    TestCaseSections sections = {};
    Error error;
    Error_Init(&error);
    bool split = splitTestCaseText(lines.text.data(), lines.text.size(), &sections, &error);
    Error_Free(&error);
    // The splitter's length is used only if it found the section at this same offset. offset must
    // not exceed the text's size, or the subtraction wraps.
    size_t length = split && sections.bytecode_offset == offset ? sections.bytecode_length
                                                                : lines.text.size() - offset;
    return Bytecode_Statements(lines, offset, length, assembled);
}

std::vector<TextSpan> Bytecode_Annotations(std::string_view text, size_t offset, size_t length)
{
    std::vector<TextSpan> found;
    size_t end = offset + length;
    bool in_string = false;
    for (size_t i = offset; i < end; i++) {
        if (text[i] == '"') in_string = !in_string;
        if (in_string || i + ANNOTATION_MARKER.size() > end || !Annotation_StartsAt(text, i))
            continue;
        size_t line_end = i;
        while (line_end < end && !Char_IsBreak(text[line_end])) line_end++;
        found.push_back({i, line_end});
        // Resumes after the annotation, so a quote inside it opens no string. For "ret; #~ a\n" at
        // offset 0 the span is {5, 9}, without the line break.
        i = line_end;
    }
    return found;
}

bool Bytecode_Blanked(std::string_view text, size_t offset, size_t length, std::string *blanked)
{
    std::vector<TextSpan> annotations = Bytecode_Annotations(text, offset, length);
    if (annotations.empty()) return false;
    blanked->assign(text.substr(offset, length));
    // The spans are file offsets: with offset 100, span {105, 109} blanks bytes 5 to 8 of the
    // copy. Line breaks stay, so line numbers hold.
    for (const TextSpan &span : annotations)
        blanked->replace(span.start - offset, span.end - span.start, span.end - span.start, ' ');
    return true;
}

// Counts the quotes strictly before at, so a string's opening quote is outside it and its closing
// quote inside. With "ab" at offset 0, positions 1 to 3 are inside.
bool Bytecode_InString(std::string_view text, size_t offset, size_t at)
{
    bool in_string = false;
    for (size_t i = offset; i < at; i++)
        if (text[i] == '"') in_string = !in_string;
    return in_string;
}

}  // namespace velk::cli
