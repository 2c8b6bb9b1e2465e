#include <csignal>
#include <quendal/common/platform/process_signals.hpp>

namespace quendal::platform {

void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

TerminalSignalsIgnored::TerminalSignalsIgnored() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &saved_interrupt_);
  sigaction(SIGQUIT, &action, &saved_quit_);
}

TerminalSignalsIgnored::~TerminalSignalsIgnored() {
  sigaction(SIGINT, &saved_interrupt_, nullptr);
  sigaction(SIGQUIT, &saved_quit_, nullptr);
}

}  // namespace quendal::platform
