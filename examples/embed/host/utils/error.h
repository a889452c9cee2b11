#pragma once
// The host program's own error record, at global scope and under the same
// path as one of the library's headers: the library's headers must neither
// pick this file up nor clash with its names.
struct Error {
    const char *what;
    int code;
};
