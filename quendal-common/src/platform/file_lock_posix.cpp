#include <fcntl.h>

#include <cerrno>
#include <quendal/common/platform/file_lock.hpp>

namespace quendal::platform {
namespace {

// Open-file-description locks belong to the open file, so a second open of the same file in this
// process conflicts with them and closing some other descriptor of the file never drops them (classic
// F_SETLK locks have neither property).
Result<> lock_whole_file(const File& file, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end of the file, however far it grows
  lock.l_pid = 0;  // required to be 0 for open-file-description locks
  for (;;) {
    if (::fcntl(file.fd(), F_OFD_SETLKW, &lock) == 0)
      return {};
    if (errno != EINTR)
      return std::unexpected<Error>(Error::last_os_error());
  }
}

}  // namespace

Result<> lock_exclusive(const File& file) {
  return lock_whole_file(file, F_WRLCK);
}

Result<> lock_shared(const File& file) {
  return lock_whole_file(file, F_RDLCK);
}

}  // namespace quendal::platform
