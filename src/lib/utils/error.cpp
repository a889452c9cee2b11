#include "velk/utils/error.h"

#include <cstdio>

#include "velk/utils/assert.h"
#include "velk/utils/heap.h"

namespace velk {

void Error_Init(Error *err)
{
    Error_Init2(err, nullptr);
}

void Error_Init2(Error *err, ErrorCallback on_report)
{
    VELK_ASSERT(err != NULL);
    *err = Error{};
    err->on_report = on_report;
    err->pos_offset = -1;
}

void Error_Free(Error *err)
{
    VELK_ASSERT(err != NULL);
    // A message that does not point into the record is a heap block of its own.
    if (err->message != nullptr && err->message != err->buffer) Heap_Free(err->message);
    // Only a report writes into the buffer, and every report sets occurred:
    // a record that took none still holds the zero buffer Error_Init left, so
    // the common case, a release with nothing reported, resets the fields alone.
    if (err->occurred) {
        *err = Error{};
    } else {
        // Every field but the buffer, as Error{} has them.
        err->on_report = nullptr;
        err->internal = false;
        err->truncated = false;
        err->length = 0;
        err->message = nullptr;
        err->file = nullptr;
        err->func = nullptr;
        err->line = 0;
        err->pos_length = 0;
    }
    err->pos_offset = -1;
}

static void report(Error *err, bool internal, int offset, int length, const char *file,
                   const char *func, int line, const char *fmt, va_list args);

void _Error_Report(Error *err, bool internal, const char *file, const char *func, int line,
                   const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    _Error_Report2(err, internal, file, func, line, fmt, args);
    va_end(args);
}

// Formats the message once more, whole, into a heap block of n + 1 bytes.
// Returns false when no block can be had; the record is left untouched then.
static bool store_long_message(Error *err, int n, const char *fmt, va_list args)
{
    char *block = static_cast<char *>(Heap_Malloc(static_cast<size_t>(n) + 1));
    if (block == nullptr) return false;
    vsnprintf(block, static_cast<size_t>(n) + 1, fmt, args);
    err->message = block;
    err->length = n;
    return true;
}

void _Error_ReportAt(Error *err, bool internal, int offset, int length, const char *file,
                     const char *func, int line, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    _Error_ReportAt2(err, internal, offset, length, file, func, line, fmt, args);
    va_end(args);
}

void _Error_ReportAt2(Error *err, bool internal, int offset, int length, const char *file,
                      const char *func, int line, const char *fmt, va_list args)
{
    VELK_ASSERT(offset >= 0);
    VELK_ASSERT(length >= 0);
    report(err, internal, offset, length, file, func, line, fmt, args);
}

void _Error_Report2(Error *err, bool internal, const char *file, const char *func, int line,
                    const char *fmt, va_list args)
{
    report(err, internal, -1, 0, file, func, line, fmt, args);
}

// The one body of every report; the callback sees the whole record, place included.
static void report(Error *err, bool internal, int offset, int length, const char *file,
                   const char *func, int line, const char *fmt, va_list args)
{
    VELK_ASSERT(err);
    VELK_ASSERT(file);
    VELK_ASSERT(func);
    VELK_ASSERT(line > 0);
    VELK_ASSERT(fmt);
    VELK_ASSERT(err->occurred == 0);

    err->occurred = true;
    err->internal = internal;
    err->file = file;
    err->func = func;
    err->line = line;
    err->pos_offset = offset;
    err->pos_length = length;

    // The first formatting consumes `args`; a long message needs them again.
    va_list kept;
    va_copy(kept, args);
    int p = vsnprintf(err->buffer, sizeof(err->buffer), fmt, args);
    VELK_ASSERT(p > -1);

    err->message = err->buffer;
    err->length = p;
    err->truncated = false;
    if (p > ERROR_INLINE_MAX && !store_long_message(err, p, fmt, kept)) {
        // No memory for the whole text: keep the first 255 characters that
        // vsnprintf left in the buffer rather than failing a second time.
        err->length = ERROR_INLINE_MAX;
        err->truncated = true;
    }
    va_end(kept);

    if (err->on_report != nullptr) err->on_report(err);
}

}  // namespace velk
