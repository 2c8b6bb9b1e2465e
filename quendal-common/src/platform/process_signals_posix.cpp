/*
 * Changes how this process treats SIGPIPE and the terminal's interrupt and quit signals, and can
 * stop it with SIGSTOP.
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

void stop_this_process() {
  std::raise(SIGSTOP);
}

TerminalSignalsIgnored::TerminalSignalsIgnored() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &saved_interrupt_);
  sigaction(SIGQUIT, &action, &saved_quit_);
}

// Signals that were ignored beforehand are left out, so the list holds just those whose ignoring
// this object caused.
std::vector<int> TerminalSignalsIgnored::ignored_here() const {
  std::vector<int> signals;
  if (saved_interrupt_.sa_handler != SIG_IGN)
    signals.push_back(SIGINT);
  if (saved_quit_.sa_handler != SIG_IGN)
    signals.push_back(SIGQUIT);
  return signals;
}

// Restores the saved actions, so nested objects must end in reverse order.
TerminalSignalsIgnored::~TerminalSignalsIgnored() {
  sigaction(SIGINT, &saved_interrupt_, nullptr);
  sigaction(SIGQUIT, &saved_quit_, nullptr);
}

}  // namespace quendal::platform
