// Child processes started directly (no shell) and waited for, and the running executable's path.
#pragma once

#include <filesystem>
#include <optional>
#include <quendal/common/error.hpp>
#include <string>
#include <vector>

namespace quendal::platform {

// What the child's standard input is.
enum class InputMode {
  Inherit,  // this process's standard input
  Null,     // /dev/null: the child reads end of file at once
};

// What the child's standard output or standard error is.
enum class OutputMode {
  Inherit,  // this process's stream
  Null,     // /dev/null
  Capture,  // a pipe whose whole content `run_and_wait` returns
};

// One change of the child's environment: `value` set sets `name` to it, no value removes `name`. A name
// that is empty or holds "=" names no variable and is refused.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

// A program to run. The child gets this process's environment with `env` applied in order (a later
// change of the same name wins), `working_dir` as its current directory when given, and every
// signal disposition of this process except that SIGPIPE is back at its default.
struct Command {
  // The program and its arguments; a program without "/" is looked up in the PATH of the child's
  // environment ("/bin:/usr/bin" when it has none), relative entries against the child's directory.
  std::vector<std::string> argv;
  std::vector<EnvChange> env;
  std::optional<std::filesystem::path> working_dir;
  InputMode stdin_mode = InputMode::Inherit;
  OutputMode stdout_mode = OutputMode::Inherit;
  OutputMode stderr_mode = OutputMode::Inherit;
  // Signals that this process ignores for now but the child must start with at their default action
  // (SIGPIPE always is); see `TerminalSignalsIgnored::ignored_here`.
  std::vector<int> default_signals;
};

// How a child ended.
struct CommandOutput {
  // The exit code, or 128 + N when a signal N ended the child.
  int status = 0;
  std::string stdout_text;  // filled only with OutputMode::Capture
  std::string stderr_text;  // filled only with OutputMode::Capture

  bool success() const { return status == 0; }
};

// Starts `command`, reads what it captures until every writer of those pipes has closed them (a
// grandchild that keeps one open holds this up), and waits for the child's end. Fails, with the
// operating system's error, only when the child cannot be started (program not found or not
// executable, missing working directory, ...); any exit status is a result.
Result<CommandOutput> run_and_wait(const Command& command);

// A started child that has not been waited for yet.
struct Child {
  int pid = -1;
};

// Starts `command` (which captures nothing: its outputs are inherited or /dev/null) and returns at once;
// the caller waits for it with `wait_child`. Fails as `run_and_wait` does when the child cannot be
// started, and for a Capture mode.
Result<Child> start_child(const Command& command);

// Waits for `child` to end and gives its status as `CommandOutput::status` does. Fails with the
// operating system's error when the wait itself fails (no such child: SIGCHLD was ignored, say).
Result<int> wait_child(const Child& child);

// The program and arguments that open a new terminal window. This build has none: the error says that
// launching a terminal is not supported on this system.
Result<std::vector<std::string>> new_terminal_command();

// The path of the running executable (/proc/self/exe).
Result<std::filesystem::path> current_executable();

}  // namespace quendal::platform
