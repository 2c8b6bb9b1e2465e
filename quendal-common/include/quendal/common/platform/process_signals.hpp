// Process-wide signal dispositions that the program sets once at start.
#pragma once

#include <csignal>
#include <vector>

namespace quendal::platform {

// Ignores SIGPIPE, so that writing to a closed pipe fails with EPIPE and the run ends through its
// ordinary error report instead of dying from the signal.
void ignore_sigpipe();

// Stops the whole process (SIGSTOP), as a test build does at a named point, until a signal continues or
// kills it.
void stop_this_process();

// While a value lives, this process ignores the terminal's interrupt and quit signals (SIGINT, SIGQUIT),
// as a shell does for its foreground job: Ctrl-C then reaches the child that the run waits for, which
// decides what it means, and the run passes the child's status on instead of dying before it. Made
// before the child is started, so that no signal falls between the start and the wait; the child is
// given back the dispositions this process had through `Command::default_signals`.
class TerminalSignalsIgnored {
 public:
  TerminalSignalsIgnored();
  ~TerminalSignalsIgnored();
  TerminalSignalsIgnored(const TerminalSignalsIgnored&) = delete;
  TerminalSignalsIgnored& operator=(const TerminalSignalsIgnored&) = delete;

  // The signals that only this value ignores (those that were ignored before stay ignored in a child).
  std::vector<int> ignored_here() const;

 private:
  struct sigaction saved_interrupt_ {};
  struct sigaction saved_quit_ {};
};

}  // namespace quendal::platform
