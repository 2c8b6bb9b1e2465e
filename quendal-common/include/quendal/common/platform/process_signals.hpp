// Process-wide signal dispositions that the program sets once at start.
#pragma once

namespace quendal::platform {

// Ignores SIGPIPE, so that writing to a closed pipe fails with EPIPE and the run ends through its
// ordinary error report instead of dying from the signal.
void ignore_sigpipe();

}  // namespace quendal::platform
