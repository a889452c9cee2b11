#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "cli/model/bytecode_text.h"
#include "cli/model/pipeline.h"
#include "cli/model/program.h"
#include "cli/model/source_text.h"
#include "cli/model/textpos.h"

namespace velk::cli {

// The model of one case's text, built once from the loaded file and read by
// every part of velk: its lines, its sections, the #source section's tokens
// and comments, the #bytecode section's statements, and both programs
// decoded. It points into the file's text and the programs, which outlive it.

struct CaseModel {
    std::string_view text;  // the whole file
    LineIndex lines;
    bool split = false;  // the sections were found
    TestCaseSections sections = {};
    // The #source section's reading; for a plain file that one stage read
    // whole, the file's (empty unless the file is Velk source).
    SourceView source;
    Program compiled;
    Program assembled;
    std::vector<BytecodeStatement> statements;  // of assembled, in the #bytecode section
};

// The model of a case file whose sections lie at sections, with the
// programs of its sections (either may be null).
void CaseModel_Build(std::string_view text, const TestCaseSections &sections, Executable *compiled,
                     Executable *assembled, CaseModel *model);

// The model of a plain file that one stage read whole: Velk source
// (velk_source) or bytecode text, and the program it gave (or null).
void CaseModel_BuildPlain(std::string_view text, bool velk_source, Executable *exe,
                          CaseModel *model);

// The model of the case that run holds; its programs and statements only
// when the case failed, the one verdict whose report reads them.
void CaseModel_OfRun(const CaseRun &run, CaseModel *model);

// Gives back what the model holds but its text and sections: its lines,
// the #source section's reading, the statements; its programs read nothing
// after this, so the caller may release their executables.
void CaseModel_Release(CaseModel *model);

// The span of a text a stage read: the section's, or the whole file.
TextSpan CaseModel_TextOf(const CaseModel &model, FailureText text);

// The line break that new lines of the case's #bytecode section get: the
// first after the "#bytecode" keyword that is not a byte of one of the
// section's strings, else the one most lines of the file end with, else a
// line feed. One of "\n", "\r\n" and "\r".
std::string_view CaseModel_LineBreak(const CaseModel &model);

}  // namespace velk::cli
