#pragma once
#include "velk/utils/source.h"

namespace velk::cli {

// A case file read whole with plain system calls, as Source_FromFile would
// give it; null, touching nothing, when the file is anything but a regular
// file read in one go without a zero byte (a failure among them), so that
// Source_FromFile then reads it and reports what went wrong in its own
// words. stdio's fopen and fclose take a lock of the whole process, which
// the jobs of a run contended for at every case.
Source *Load_CaseFile(const char *path);

}  // namespace velk::cli
