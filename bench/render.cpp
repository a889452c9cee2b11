#include "render.h"

#include <cstdio>
#include <cstdlib>

#include "velk/common/disasm.h"
#include "velk/utils/error.h"

using namespace velk;

// The library's disassembler writes to a stream; a memory stream hands the
// text back as one block.
bool Render_Bytecode(Executable *exe, std::string *out)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    if (stream == nullptr) return false;
    Error error;
    Error_Init(&error);
    bool ok = Executable_Disassemble(exe, stream, &error);
    Error_Free(&error);
    bool written = fclose(stream) == 0;
    if (ok && written) out->append(text, size);
    free(text);
    return ok && written;
}
