// Fuzz target: the assembler, the round trip of what it makes through the
// disassembler and back, and the statement reader's agreement with it.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "velk/assembler/assemble.h"
#include "velk/assembler/reader.h"
#include "velk/common/equiv.h"
#include "fuzz_support.h"

using namespace velk;

namespace {

// Each instruction's span is the text of its own opcode's name.
void check_spans(Executable *exe, Source *src)
{
    FUZZ_CHECK(Executable_GetSource(exe) == src);
    FuzzCheckSpans(exe, Source_GetSize(src));
    const char *body = Source_GetBody(src);
    for (int i = 0; i < exe->bodyl; i++) {
        const Instruction &ins = exe->body[i];
        const char *name = Executable_GetOpcodeName(ins.opcode);
        FUZZ_CHECK(static_cast<size_t>(ins.length) == strlen(name));
        FUZZ_CHECK(memcmp(body + ins.offset, name, strlen(name)) == 0);
    }
}

// Assembles text; null after a report.
Executable *assemble_text(const std::string &text, Source **src)
{
    Error error;
    Error_Init(&error);
    *src = Source_FromString(BYTECODE_SECTION_NAME, text.data(), static_cast<int>(text.size()),
                             &error);
    FUZZ_CHECK(*src != nullptr);
    Executable *exe = assemble(*src, &error);
    if (exe == nullptr) FuzzCheckReported(error);
    Error_Free(&error);
    return exe;
}

// The disassembler's text assembles into an equivalent program, and renders
// back to the very same text.
void check_round_trip(Executable *exe)
{
    std::string text;
    if (!FuzzRender(exe, &text)) {
        FUZZ_CHECK(FuzzMayRefuseRendering(exe));
        return;
    }
    Source *src = nullptr;
    Executable *again = assemble_text(text, &src);
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(Executable_Equiv(exe, again, nullptr, ""));
    std::string text_again;
    FUZZ_CHECK(FuzzRender(again, &text_again));
    FUZZ_CHECK(text_again == text);
    Executable_Free(again);
    Source_Free(src);
}

bool keep_opcode(void *context, const AsmStatement *statement)
{
    static_cast<std::vector<int> *>(context)->push_back(statement->opcode_offset);
    return true;
}

// The statement reader reads with the assembler's grammar: after a success,
// one statement per instruction at its place; after a fault of the grammar,
// the same report; after any other failure, the reader reads on past its
// place.
void check_reader(Source *src, Executable *exe, const Error &assembled)
{
    std::string_view text(Source_GetBody(src), static_cast<size_t>(Source_GetSize(src)));
    std::vector<int> opcodes;
    Error error;
    Error_Init(&error);
    bool whole = Assembler_ReadStatements(text, keep_opcode, &opcodes, &error);
    if (exe != nullptr) {
        FUZZ_CHECK(whole);
        FUZZ_CHECK(opcodes.size() == static_cast<size_t>(exe->bodyl));
        for (int i = 0; i < exe->bodyl; i++) FUZZ_CHECK(opcodes[i] == exe->body[i].offset);
    } else if (!assembled.internal) {
        std::string_view message(assembled.message, static_cast<size_t>(assembled.length));
        bool grammar = false;
        for (std::string_view fault :
             {"Missing opcode", "Unexpected character", "Too many operands", "End of source"})
            grammar = grammar || message.substr(0, fault.size()) == fault;
        if (grammar) {
            FUZZ_CHECK(!whole);
            FUZZ_CHECK(message ==
                       std::string_view(error.message, static_cast<size_t>(error.length)));
            FUZZ_CHECK(error.pos_offset == assembled.pos_offset);
            FUZZ_CHECK(error.pos_length == assembled.pos_length);
        } else {
            FUZZ_CHECK(whole || error.pos_offset > assembled.pos_offset);
        }
    }
    Error_Free(&error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > FUZZ_MAX_INPUT) return 0;
    Source *src = FuzzSource(BYTECODE_SECTION_NAME, data, size);
    Error error;
    Error_Init(&error);
    Executable *exe = assemble(src, &error);
    check_reader(src, exe, error);
    if (exe != nullptr) {
        FUZZ_CHECK(!error.occurred);
        check_spans(exe, src);
        check_round_trip(exe);
        Executable_Free(exe);
    } else {
        FuzzCheckReported(error);
    }
    Error_Free(&error);
    Source_Free(src);
    return 0;
}
