#pragma once
#include <string>
#include <string_view>

#include "cli/command/options.h"
#include "cli/model/case_model.h"
#include "cli/model/pipeline.h"
#include "velk/utils/source.h"

namespace velk::cli {

// velk compile and velk assemble: one file in, its listing out.

// Prints the bytecode listing of the Velk source file options.operands[0];
// returns the exit status.
int Cmd_Compile(const CliOptions &options, const Style &style);

// Prints the canonical listing of the bytecode text options.operands[0];
// returns the exit status.
int Cmd_Assemble(const CliOptions &options, const Style &style);

// A stage that turns a loaded file into a program; null with *failure filled.
using Translator = Executable *(*)(Source *source, StageFailure *failure);
// The text a command prints for the listing of the program of source_text.
using ListingShape = std::string (*)(std::string_view source_text, const std::string &listing);

// Loads the file options.operands[0], runs translator on it and prints the
// program's listing, through shape unless it is null; a failure is printed
// as a located diagnostic. Returns the exit status.
int Translate_Run(const CliOptions &options, const Style &style, Translator translator,
                  ListingShape shape);

// Loads the file options.operands[0] as Translate_Load does; null after
// saying why on standard error.
Source *Translate_Open(const CliOptions &options, const Style &style);

// Runs translator on the file of source, read as Velk source unless
// translator is Pipeline_Assemble, and returns the program it gave. Null
// when it failed, with *failure filled and *model the file's plain model,
// which the failure's diagnostic reads; model is built only then, as its
// reading of the file's tokens costs as much as the tokenizer's own pass,
// and a listing reads only the program and the file's lines.
Executable *Translate_Stage(Source *source, Translator translator, StageFailure *failure,
                            CaseModel *model);

// Prints the failure of a stage that read the file of source whole (model is
// its model), located, on standard error; with_hint adds the hint of the
// library for a known pitfall at its place.
void Translate_PrintFailure(const Style &style, Source *source, const CaseModel &model,
                            const StageFailure &failure, bool with_hint = true);

// Writes the text a command made: to the file options.output through the
// safe write, or to standard output when none is given. Returns the exit
// status (STATUS_USAGE, after saying why, when the file cannot be written).
int Translate_Emit(const CliOptions &options, const Style &style, const std::string &text);

// Loads the file at path, or standard input for "-" (named "<stdin>"): a
// regular file, or a pipe read to its end, up to the size limit of a
// Source. Null after reporting into error (a folder, a device).
Source *Translate_Load(const char *path, Error *error);

}  // namespace velk::cli
