// The family's home, configuration and cache directories, and opening a path or URL with the
// desktop's handler. Nothing here creates a directory; every call reads the environment again.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <quendal/common/error.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace quendal::home {

// QUENDAL_HOME when set, unchanged whatever it holds (even empty or relative); else the profile
// directory joined with ".quendal"; else `home_not_found_error()`.
Result<std::filesystem::path> home_dir();

// USERPROFILE when set and not empty, else HOME when set and not empty, else the passwd entry's
// directory; nothing when none of them gives one.
std::optional<std::filesystem::path> user_profile_dir();

// `home_dir()` joined with "config" and `tool`.
Result<std::filesystem::path> config_dir(std::string_view tool);

// `home_dir()` joined with "cache" and `tool`.
Result<std::filesystem::path> cache_dir(std::string_view tool);

// "Home directory not found", kind NotFound.
Error home_not_found_error();

// "path contains NUL byte(s)", kind InvalidInput.
Error nul_path_error();

// Why running a command failed.
class CommandError {
 public:
  // The command ran and ended with a failing status.
  struct ExitStatus {
    std::string cmd;            // the command as text, program and arguments separated by blanks
    int status = 0;             // its exit status
    std::string stderr_output;  // what it wrote to standard error (may be empty)
  };

  static CommandError exit_status(std::string cmd, int status, std::string stderr_output);
  // The command could not be run; `error` is the operating system's error.
  static CommandError io(Error error);

  // The ExitStatus variant, or nullptr for Io.
  const ExitStatus* as_exit_status() const { return std::get_if<ExitStatus>(&value_); }
  // The held I/O error of the Io variant, or nullptr for ExitStatus.
  const Error* as_io() const { return std::get_if<Error>(&value_); }

  // ExitStatus: "command '{cmd}' did not execute successfully; exit code: {status}", followed by
  // "\ncommand stderr:\n" and the trimmed standard error when that is not empty. Io: "IO error".
  std::string message() const;

  // The error chain: `message()`, and for Io the held I/O error as its cause.
  Error to_error() const;

 private:
  explicit CommandError(std::variant<ExitStatus, Error> value) : value_(std::move(value)) {}
  std::variant<ExitStatus, Error> value_;
};

// Opens `target` (a path or URL) with the desktop's handler (`platform::open_with_desktop`) and waits
// for it: failing to start it is the Io form, a failing exit status the ExitStatus form. A NUL in
// `target` fails before anything starts.
std::expected<void, CommandError> open_with_shell(std::string_view target);

}  // namespace quendal::home
