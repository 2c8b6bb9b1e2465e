/*
 * Queries standard output and standard error as terminals and writes to their descriptors
 * directly, with no buffer in between.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <quendal/common/platform/terminal.hpp>

namespace quendal::platform {
namespace {

int fd_of(StdStream stream) {
  return stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

bool is_terminal(StdStream stream) {
  return isatty(fd_of(stream)) == 1;
}

std::optional<std::size_t> terminal_width(StdStream stream) {
  winsize size{};
  // A reported width of zero columns counts as unknown, which leaves the fallback to the caller.
  if (ioctl(fd_of(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
    return std::nullopt;
  return size.ws_col;
}

Result<void> write_all(StdStream stream, std::string_view bytes) {
  const int fd = fd_of(stream);
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return fail(Error::last_os_error());
    }
    // A write may accept only part of the bytes; the loop continues with the remainder.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace quendal::platform
