// Opening a path or URL with the desktop's default handler.
#pragma once

#include <quendal/common/error.hpp>
#include <string>
#include <string_view>

namespace quendal::platform {

// How the desktop's handler ended.
struct DesktopOpen {
  std::string command;      // the command that ran, as text: program and arguments separated by blanks
  int status = 0;           // its exit status (128 + N for a signal N); 0 is success
  std::string stderr_text;  // what it wrote to standard error (empty: it is not captured)

  bool success() const { return status == 0; }
};

// Hands `target` to the desktop's handler (`xdg-open TARGET`, run without a shell, its standard streams
// on /dev/null) and waits for the handler to end. Fails, with the operating system's error, only when
// the handler cannot be started; a failing exit status is a result.
Result<DesktopOpen> open_with_desktop(std::string_view target);

}  // namespace quendal::platform
