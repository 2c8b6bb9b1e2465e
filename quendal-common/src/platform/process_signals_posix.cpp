/*
 * Makes a write to a closed pipe fail with EPIPE instead of killing the process.
 */
#include <csignal>
#include <quendal/common/platform/process_signals.hpp>

namespace quendal::platform {

void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace quendal::platform
