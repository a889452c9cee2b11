/*
 * Gathers what is known of one case text into a CaseModel: its lines, sections, source reading,
 * programs and bytecode statements. CaseModel_OfRun takes these from a finished run and hands over
 * to CaseModel_Build once the sections are known. The model views the run's text and programs
 * without owning them, so the run must outlive its use. CaseModel_Release empties the bulky parts
 * but leaves text and sections, which CaseModel_TextOf still needs.
 */
#include "cli/model/case_model.h"

#include "cli/model/chars.h"

namespace velk::cli {

void CaseModel_Build(std::string_view text, const TestCaseSections &sections, Executable *compiled,
                     Executable *assembled, CaseModel *model)
{
    model->text = text;
    model->lines = LineIndex_Of(text);
    model->split = true;
    model->sections = sections;
    model->source = SourceView_Of(text, sections.source_offset, sections.source_length);
    model->compiled = Program_Decode(compiled);
    model->assembled = Program_Decode(assembled);
    // Comes last because it reads the lines and the decoded assembled program set above.
    model->statements = Bytecode_Statements(model->lines, sections.bytecode_offset,
                                            sections.bytecode_length, model->assembled);
}

void CaseModel_BuildPlain(std::string_view text, bool velk_source, Executable *exe,
                          CaseModel *model)
{
    model->text = text;
    model->lines = LineIndex_Of(text);
    model->split = false;
    // Empty sections and split false make CaseModel_TextOf answer with the whole file for every
    // FailureText.
    model->sections = {};
    model->source = velk_source ? SourceView_Of(text, 0, text.size()) : SourceView{};
    model->compiled = Program_Decode(velk_source ? exe : nullptr);
    model->assembled = Program_Decode(velk_source ? nullptr : exe);
    model->statements.clear();
}

namespace {

// The line break that starts at offset i of text, which holds one.
std::string_view break_at(std::string_view text, size_t i)
{
    if (text[i] == '\n') return "\n";
    return i + 1 < text.size() && text[i + 1] == '\n' ? "\r\n" : "\r";
}

}  // namespace

std::string_view CaseModel_LineBreak(const CaseModel &model)
{
    std::string_view text = model.text;
    size_t section = model.sections.bytecode_offset;
    size_t section_end = section + model.sections.bytecode_length;
    // Steps back over white space to the keyword's own line end: in "#bytecode\r\nret;" a section
    // at 11 gives 9, where "\r\n" is found.
    size_t keyword_end = section;
    while (keyword_end > 0 && Char_IsSpace(text[keyword_end - 1])) keyword_end--;
    bool in_string = false;
    for (size_t i = keyword_end; i < text.size(); i++) {
        // Only quotes within the section open or close strings; those elsewhere in the file mean
        // nothing here.
        if (text[i] == '"' && i >= section && i < section_end) in_string = !in_string;
        if (!in_string && Char_IsBreak(text[i])) return break_at(text, i);
    }
    long counts[3] = {0, 0, 0};  // "\n", "\r\n", "\r"
    for (size_t line = 0; line + 1 < model.lines.starts.size(); line++) {
        std::string_view ending = break_at(text, LineIndex_End(model.lines, line));
        counts[ending == "\n" ? 0 : ending == "\r\n" ? 1 : 2]++;
    }
    // A tie goes to "\n" before "\r\n" before "\r": counts {2, 2, 0} give "\n", {1, 2, 2} give
    // "\r\n", and a file without breaks gives "\n".
    if (counts[2] > counts[0] && counts[2] > counts[1]) return "\r";
    return counts[1] > counts[0] ? "\r\n" : "\n";
}

void CaseModel_OfRun(const CaseRun &run, CaseModel *model)
{
    std::string_view text;
    if (run.file != nullptr)
        text = {Source_GetBody(run.file), static_cast<size_t>(Source_GetSize(run.file))};
    // The case stopped before its sections were known. The other fields are left as they are, so
    // the model should come in fresh.
    if (run.file == nullptr || run.stage < CaseStage_COMPILE) {
        model->text = text;
        model->lines = LineIndex_Of(text);
        model->split = false;
        return;
    }
    // Only a failed case's programs are read (by its views and its bless).
    bool failed = run.result == TEST_FAILED;
    CaseModel_Build(text, run.sections, failed ? run.compiled : nullptr,
                    failed ? run.assembled : nullptr, model);
}

void CaseModel_Release(CaseModel *model)
{
    // Leaves a single line starting at 0, so line lookups no longer match the text.
    model->lines = LineIndex{model->text, {0}};
    model->source = SourceView{};
    model->compiled = Program{};
    model->assembled = Program{};
    // A new vector, not {}: assigning an empty list keeps the capacity.
    model->statements = std::vector<BytecodeStatement>();
}

TextSpan CaseModel_TextOf(const CaseModel &model, FailureText text)
{
    const TestCaseSections &s = model.sections;
    if (model.split && text == FailureText::SOURCE)
        return {s.source_offset, s.source_offset + s.source_length};
    if (model.split && text == FailureText::BYTECODE)
        return {s.bytecode_offset, s.bytecode_offset + s.bytecode_length};
    return {0, model.text.size()};
}

}  // namespace velk::cli
