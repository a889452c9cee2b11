#pragma once

namespace velk::cli {

// Exit statuses of every subcommand.
constexpr int STATUS_OK = 0;      // done; for check: every case passed
constexpr int STATUS_FAILED = 1;  // a case failed or aborted, or a file did not compile
constexpr int STATUS_USAGE = 2;   // a usage error, or the tool could not do what was asked

}  // namespace velk::cli
