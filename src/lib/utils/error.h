#pragma once
#include <cstdarg>

namespace velk {
#pragma GCC visibility push(default)

// A caller-owned record into which a fallible operation reports one failure.
struct Error;
typedef void (*ErrorCallback)(Error *err);

// Messages of up to this many characters live inside the record.
constexpr int ERROR_INLINE_MAX = 255;

// The record itself: an empty one (Error_Init) takes one report.
struct Error {
    ErrorCallback on_report;            // optional; called at the end of every report
    bool occurred;                      // a report has been made into this record
    bool internal;                      // exhausted memory, failed system call, broken contract
    bool truncated;                     // message cut to 255 characters for lack of memory
    int length;                         // characters in message, terminator not counted
    char *message;                      // points to buffer or to a heap block owned by the record
    char buffer[ERROR_INLINE_MAX + 1];  // a short message, zero-terminated
    const char *file;                   // source file of the reporting code (static text)
    const char *func;                   // function that reported (static text)
    int line;                           // line of the report, at least 1
    // Where the failure lies in the text the reporting stage was reading: a
    // byte offset and length into that Source. pos_offset is -1 when the
    // stage knows no place (every plain Error_Report, and an empty record).
    int pos_offset;
    int pos_length;  // bytes of the span from pos_offset
};

// Makes the record empty.
void Error_Init(Error *err);
// Makes the record empty and sets its report callback.
void Error_Init2(Error *err, ErrorCallback on_report);
// Releases a heap-held message and makes the record empty again (callback included).
void Error_Free(Error *err);

// Reports one error; a record takes at most one report between two releases.
void _Error_Report(Error *err, bool internal, const char *file, const char *func, int line,
                   const char *fmt, ...) __attribute__((format(printf, 6, 7)));
void _Error_Report2(Error *err, bool internal, const char *file, const char *func, int line,
                    const char *fmt, va_list args) __attribute__((format(printf, 6, 0)));

// Reports one error, as _Error_Report does, at the span (offset, length) of the
// text being read; offset is at least 0 and length at least 0.
void _Error_ReportAt(Error *err, bool internal, int offset, int length, const char *file,
                     const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 8, 9)));
void _Error_ReportAt2(Error *err, bool internal, int offset, int length, const char *file,
                      const char *func, int line, const char *fmt, va_list args)
    __attribute__((format(printf, 8, 0)));
// Whether the report in err names a place in the text (pos_offset, pos_length).
inline bool Error_HasPosition(const Error *err)
{
    return err->pos_offset >= 0;
}

#define Error_ReportAt(err, internal, offset, length, ...)                                       \
    ::velk::_Error_ReportAt((err), (internal), (offset), (length), __FILE__, __func__, __LINE__, \
                            __VA_ARGS__)

#define Error_Report(err, internal, ...) \
    ::velk::_Error_Report((err), (internal), __FILE__, __func__, __LINE__, __VA_ARGS__)

#pragma GCC visibility pop
}  // namespace velk
