// Process-wide signal dispositions that the program sets once at start.
#pragma once

#include <csignal>

namespace quendal::platform {

// Ignores SIGPIPE, so that writing to a closed pipe fails with EPIPE and the run ends through its
// ordinary error report instead of dying from the signal.
void ignore_sigpipe();

// While a value lives, this process ignores the terminal's interrupt and quit signals (SIGINT, SIGQUIT),
// as a shell does for its foreground job: Ctrl-C then reaches the child that the run waits for, which
// decides what it means, and the run passes the child's status on instead of dying before it. Made
// after the child is started, so that the child keeps the dispositions this process had.
class TerminalSignalsIgnored {
 public:
  TerminalSignalsIgnored();
  ~TerminalSignalsIgnored();
  TerminalSignalsIgnored(const TerminalSignalsIgnored&) = delete;
  TerminalSignalsIgnored& operator=(const TerminalSignalsIgnored&) = delete;

 private:
  struct sigaction saved_interrupt_ {};
  struct sigaction saved_quit_ {};
};

}  // namespace quendal::platform
