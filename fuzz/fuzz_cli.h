#pragma once
// Helpers of the fuzz targets of velk's own modules (fuzz_bless, fuzz_align).
#include <cstddef>

#include "cli/pipeline.h"
#include "fuzz_support.h"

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
