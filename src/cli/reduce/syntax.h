#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/reduce/edit.h"

// What velk reduce knows of the structure of a Velk text, read with the
// library's tokenizer and parser: the tokens, the statements of every block,
// and the syntax-aware candidates. Every offset is one of the text.

namespace velk::cli {

struct SyntaxToken {
    int begin;
    int end;
    int kind;  // the library's token kind; 0 when the text did not tokenize
};

struct Syntax {
    bool tokenized = false;  // tokens are the library's (else a plain split)
    bool parsed = false;     // the text parses: the candidate lists below are set
    std::vector<SyntaxToken> tokens;
    // The statements of each block, the program's first; a statement's span
    // runs to the next token, so deleting a run of them leaves the layout.
    std::vector<std::vector<Span>> statements;
    std::vector<Candidate> unwraps;   // a statement by its body, a block by its statements
    std::vector<Candidate> operands;  // an expression by one of its operands
    std::vector<Candidate> emptied;   // lists, maps and argument lists emptied, items dropped
    std::vector<Candidate> literals;  // expressions by literals, strings and numbers shortened
    std::map<std::string, std::vector<int>> names;  // each name's offsets
};

// Reads text (a whole Velk source, or the #source section of a case).
Syntax Syntax_Read(std::string_view text);

// A split of any text into tokens for the token-level pass, when the
// library's tokenizer refuses it (and for bytecode): names and numbers,
// double-quoted strings (to the line's end when unclosed), # comments when
// comments is set, and every other character that is not white space alone.
std::vector<SyntaxToken> Syntax_PlainTokens(std::string_view text, bool comments);

}  // namespace velk::cli
