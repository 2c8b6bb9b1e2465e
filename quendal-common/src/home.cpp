/*
 * Locates the folder that the tools keep their files in, and opens targets with the desktop while
 * turning failures into errors. home_dir() tries QUENDAL_HOME first and then the user's profile
 * folder; config_dir() and cache_dir() build on its result and do not create anything.
 * open_with_shell() fails with a CommandError that holds either an I/O error or an exit status
 * with the captured output, and to_error() converts it to the general error type.
 */
#include <fmt/format.h>

#include <cstdlib>
#include <quendal/common/home.hpp>
#include <quendal/common/platform/desktop.hpp>
#include <quendal/common/platform/user.hpp>

namespace quendal::home {
namespace {

std::optional<std::filesystem::path> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0')
    return std::nullopt;
  return std::filesystem::path(value);
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The operating system's form of an exit code: decimal, or hexadecimal when the highest bit is set.
std::string exit_code_text(int status) {
  // Without the cast the sign would be printed: -1 becomes 0xffffffff and not -0x1.
  if (status < 0)
    return fmt::format("exit code: {:#x}", static_cast<unsigned>(status));
  return fmt::format("exit code: {}", status);
}

}  // namespace

Result<std::filesystem::path> home_dir() {
  // A QUENDAL_HOME that is set is used as it stands, even when empty, and hides the profile
  // folder.
  if (const char* value = std::getenv("QUENDAL_HOME"); value != nullptr)
    return std::filesystem::path(value);
  std::optional<std::filesystem::path> profile = user_profile_dir();
  if (!profile)
    return fail(home_not_found_error());
  return *profile / ".quendal";
}

std::optional<std::filesystem::path> user_profile_dir() {
  // An empty USERPROFILE counts as unset, so the platform is asked instead.
  if (auto dir = non_empty_env("USERPROFILE"))
    return dir;
  return platform::profile_folder();
}

Result<std::filesystem::path> config_dir(std::string_view tool) {
  return QTRY(home_dir()) / "config" / tool;
}

Result<std::filesystem::path> cache_dir(std::string_view tool) {
  return QTRY(home_dir()) / "cache" / tool;
}

Error home_not_found_error() {
  return Error("Home directory not found", ErrorKind::NotFound);
}

Error nul_path_error() {
  return Error("path contains NUL byte(s)", ErrorKind::InvalidInput);
}

CommandError CommandError::exit_status(std::string cmd, int status, std::string stderr_output) {
  return CommandError(ExitStatus{std::move(cmd), status, std::move(stderr_output)});
}

CommandError CommandError::io(Error error) {
  return CommandError(std::move(error));
}

std::string CommandError::message() const {
  const ExitStatus* exit = as_exit_status();
  if (exit == nullptr)
    return "IO error";
  std::string text =
      fmt::format("command '{}' did not execute successfully; {}", exit->cmd, exit_code_text(exit->status));
  if (const std::string_view trimmed = trim(exit->stderr_output); !trimmed.empty()) {
    text += "\ncommand stderr:\n";
    text += trimmed;
  }
  return text;
}

Error CommandError::to_error() const {
  // The I/O error is kept as the cause under the short "IO error" text, so a report shows both; an
  // exit status becomes a plain message without a cause.
  if (const Error* io = as_io())
    return io->context(message());
  return Error(message());
}

std::expected<void, CommandError> open_with_shell(std::string_view target) {
  // A C string would end at the NUL byte and name another target, so such a target is refused
  // before the desktop is asked.
  if (target.find('\0') != std::string_view::npos)
    return std::unexpected(CommandError::io(nul_path_error()));
  Result<platform::DesktopOpen> opened = platform::open_with_desktop(target);
  if (!opened)
    return std::unexpected(CommandError::io(std::move(opened).error()));
  if (!opened->success())
    return std::unexpected(CommandError::exit_status(std::move(opened->command), opened->status,
                                                     std::move(opened->stderr_text)));
  return {};
}

}  // namespace quendal::home
