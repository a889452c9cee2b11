#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/model/case_model.h"

namespace velk::cli {

// Expected-diagnostic (negative) test cases. A comment of the #source
// section that starts with "#~" expects the compile to fail with a
// diagnostic whose "Heading :: message" contains the comment's text:
//
//     x = (1 + 2;  #~ Missing ")"      on this line
//     #~^ Missing ")"                  one line above (one ^ per line)
//     #~v Got token                    one line below (one v per line)
//
// Being comments, the annotations change nothing the compiler sees.

// One annotation, placed in the whole case file.
struct Expectation {
    long line;          // the file line the diagnostic must be on (may be < 1: never met)
    long written_on;    // the file line the annotation stands on
    std::string text;   // what "Heading :: message" must contain
    size_t start;       // offset of its "#~" in the file
    size_t end;         // offset of the end of its line (before its line break)
    bool own_line;      // only blanks stand before it on its line (no directive)
    size_t body;        // offset of the first byte after its marker ("#~", "#~^^", ...)
    std::string fault;  // why it can never be met (no text, a line outside the section); or empty
    bool in_bytecode;   // in the #bytecode section: it expects the assembler's diagnostic
};

// The annotations of the case of model, in the file's order: those of its
// #source section (its comments as velk reads them, a line ending at any
// line break, strings known from the tokenizer) and those of its #bytecode
// section (Bytecode_Annotations), which expect the assembler's diagnostic.
std::vector<Expectation> Expect_Parse(const CaseModel &model);

// What the compile of an annotated case gave.
struct ExpectActual {
    bool failed = false;  // the compile failed (else it succeeded)
    long line = 0;        // the file line of its diagnostic; 0 when it names no place
    std::string summary;  // its "Heading :: message"
};

enum class ExpectVerdict {
    PASS,                // failed as expected, the #bytecode section empty
    COMPILED,            // the source compiled (or, annotated in #bytecode, the section assembled)
    NO_PLACE,            // the diagnostic names no line
    OTHER_LINE,          // reported on another line
    OTHER_MESSAGE,       // its text does not contain the expected one
    SEVERAL,             // more than one annotation; a compile reports one diagnostic
    BYTECODE_NOT_EMPTY,  // a negative case must have nothing to assemble
    MALFORMED,           // an annotation that no diagnostic can meet
};

// The verdict and, unless it passed, the lines that say why (no indent, no
// line feeds): what was expected and what came instead.
struct ExpectJudgement {
    ExpectVerdict verdict;
    std::vector<std::string> lines;
};

ExpectJudgement Expect_Judge(const std::vector<Expectation> &expected, const ExpectActual &actual,
                             bool bytecode_blank);

// Whether the section of length bytes at offset of text is empty or blank.
bool Expect_IsBlank(std::string_view text, size_t offset, size_t length);

// The case's text with its annotations replaced by one for the diagnostic at
// diagnostic_offset of text, whose "Heading :: message" is summary, and
// with a #bytecode section that is not blank emptied. Every other byte stays.
// An annotation that already meets the diagnostic stays byte for byte; one
// whose text still matches keeps its text and spacing wherever it goes;
// otherwise the text is the whole summary. The annotation goes at the end of
// the diagnostic's line, or, where that line has a comment of its own or ends
// inside a string, on a line of its own after it (#~^) or before it (#~v), in
// the line's indentation and line ending. False, with *why, when no place can
// take it, or when there are several annotations (a bless would delete all
// but one, and so lose what the author expected).
// Where the annotation for the diagnostic at diagnostic_offset would go and
// what it says, as the end of a hint ("end line 3 with: #~ Heading ::
// message"); empty when none can say it.
std::string Expect_Suggestion(const CaseModel &model, size_t diagnostic_offset,
                              const std::string &summary);

bool Expect_Bless(const CaseModel &model, const std::vector<Expectation> &expected,
                  size_t diagnostic_offset, const std::string &summary, std::string *out,
                  std::string *why);

}  // namespace velk::cli
