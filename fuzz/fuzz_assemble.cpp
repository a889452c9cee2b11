// Fuzz target: the assembler, and the round trip of what it makes through
// the disassembler and back.
#include <cstdint>
#include <cstring>
#include <string>

#include "velk/assembler/assemble.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > FUZZ_MAX_INPUT) return 0;
    Source *src = FuzzSource(BYTECODE_SECTION_NAME, data, size);
    Error error;
    Error_Init(&error);
    Executable *exe = assemble(src, &error);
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
