#pragma once
#include "velk/utils/error.h"

namespace velk {
#pragma GCC visibility push(default)

// A named, immutable, reference-counted text, always followed by a zero byte.
// Header, name and body are one heap block.
//
// The zero byte after the body is a rule every maker of a Source keeps (a
// record filled by hand too): the tokenizer's scans of spaces, names,
// numbers and operators stop at it without a bound test (tokenizer.cpp), and
// the tokenizer stops the program when it is missing.
struct Source {
    const char *name;  // zero-terminated, inside the block; null when made without a name
    char *body;        // inside the block, followed by one zero byte
    int size;          // bytes of the body, terminator not counted
    int refs;          // 1 at creation
};

// Loads a whole file; the name is the path as passed. Null with error filled in.
Source *Source_FromFile(const char *file, Error *error);
// Copies size bytes of body (a negative size: up to its first zero byte). name may be null.
Source *Source_FromString(const char *name, const char *body, int size, Error *error);
// Adds one reference and returns s.
Source *Source_Copy(Source *s);
// Drops one reference; releases the block when none is left.
void Source_Free(Source *s);
const char *Source_GetName(Source *s);
const char *Source_GetBody(Source *s);
int Source_GetSize(Source *s);

#pragma GCC visibility pop
}  // namespace velk
