/*
 * Words a failed open as one message, with strerror's text for code.
 */
#include "cli/term/message.h"

#include <cstring>

namespace velk::cli {

void Message_CannotOpen(Error *error, const char *path, int code)
{
    Error_Report(error, false, "cannot open '%s' (%s)", path, strerror(code));
}

}  // namespace velk::cli
