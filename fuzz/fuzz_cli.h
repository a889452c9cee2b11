#pragma once
// Helpers of the fuzz targets of velk's own modules (fuzz_bless, fuzz_align).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "cli/model/pipeline.h"
#include "fuzz_support.h"

using namespace velk;

using namespace velk::cli;

// One stage (Pipeline_Compile or Pipeline_Assemble) run on the len bytes at
// text; null when the stage refuses them.
inline Executable *FuzzStage(Executable *(*stage)(Source *, StageFailure *), const char *text,
                             size_t len)
{
    Error error;
    Error_Init(&error);
    Source *source = Source_FromString("<fuzz>", text, static_cast<int>(len), &error);
    Error_Free(&error);
    if (source == nullptr) return nullptr;
    StageFailure failure;
    Executable *exe = stage(source, &failure);
    Source_Free(source);
    return exe;
}

// The input cut at its first zero byte: *first gets the bytes before it and
// *rest those after it. False, with the whole input in *first, when it holds
// no zero byte.
inline bool FuzzSplitAtZero(const uint8_t *data, size_t size, std::string *first, std::string *rest)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    // An empty input may come without a buffer.
    const void *zero = size > 0 ? memchr(bytes, 0, size) : nullptr;
    size_t cut =
        zero != nullptr ? static_cast<size_t>(static_cast<const char *>(zero) - bytes) : size;
    first->assign(bytes, cut);
    rest->assign(zero != nullptr ? bytes + cut + 1 : bytes + cut,
                 zero != nullptr ? size - cut - 1 : 0);
    return zero != nullptr;
}
