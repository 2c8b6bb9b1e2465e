#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <quendal/common/platform/regular_file.hpp>

namespace quendal::platform {

Result<File> open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open itself from waiting for a writer when a FIFO stands at `path`; on a regular
  // file it has no effect, so it is left set.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return fail(Error::last_os_error());
  File file(fd);
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0)
    return fail(Error::last_os_error());
  if (!S_ISREG(st.st_mode))
    return fail("not a regular file", ErrorKind::InvalidInput);
  return file;
}

}  // namespace quendal::platform
