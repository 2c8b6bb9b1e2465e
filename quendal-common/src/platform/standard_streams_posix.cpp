#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <quendal/common/platform/standard_streams.hpp>

namespace quendal::platform {

Result<> secure_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
      continue;
    // Not close-on-exec: a child started with our streams inherits the same refusing stand-in.
    int opened = -1;
    do {
      opened = ::open("/dev/null", O_RDONLY | O_NOCTTY);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0)
      return fail(
          Error::last_os_error().context(fmt::format("Failed to open /dev/null as descriptor {}", fd)));
    // The lowest free descriptor is `fd` when the ones below it are open, as they are by now.
    if (opened != fd) {
      const int moved = ::dup2(opened, fd);
      const int errnum = errno;
      ::close(opened);
      if (moved < 0)
        return fail(
            Error::from_errno(errnum).context(fmt::format("Failed to open /dev/null as descriptor {}", fd)));
    }
  }
  return {};
}

}  // namespace quendal::platform
