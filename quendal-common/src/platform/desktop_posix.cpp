#include <fmt/format.h>

#include <quendal/common/platform/desktop.hpp>
#include <quendal/common/platform/process.hpp>

namespace quendal::platform {

Result<DesktopOpen> open_with_desktop(std::string_view target) {
  Command command;
  command.argv = {"xdg-open", std::string(target)};
  // The handler's chatter is not this program's output, and it must not read our input.
  command.stdin_mode = InputMode::Null;
  command.stdout_mode = OutputMode::Null;
  command.stderr_mode = OutputMode::Null;
  const CommandOutput ran = QTRY(run_and_wait(command));
  return DesktopOpen{fmt::format("{} {}", command.argv[0], target), ran.status, ran.stderr_text};
}

}  // namespace quendal::platform
