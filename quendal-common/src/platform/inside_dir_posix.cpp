/*
 * Replaces a file in a directory and sets the mode and times of a directory, working through open
 * directory descriptors rather than whole paths. Once a folder is open, renaming it or swapping
 * its path does not redirect the later steps. The replacement removes the old entry and creates a
 * new one under the same name. The attribute change walks down from a root one name at a time,
 * refusing links below it, and acts on the descriptor it ends at.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <quendal/common/platform/file.hpp>
#include <quendal/common/platform/inside_dir.hpp>
#include <string>
#include <utility>

namespace quendal::platform {
namespace {

std::unexpected<Error> os_failure() {
  return std::unexpected<Error>(Error::last_os_error());
}

// UTIME_NOW makes the kernel use the current time, so when just one of the two times is given, the
// other becomes now instead of staying as it was.
timespec to_timespec(const std::optional<FileTime>& time) {
  if (!time)
    return {.tv_sec = 0, .tv_nsec = UTIME_NOW};
  return {.tv_sec = static_cast<time_t>(time->seconds), .tv_nsec = static_cast<long>(time->nanoseconds)};
}

}  // namespace

Result<> replace_file_in(const std::filesystem::path& dir, const std::string& name, std::string_view bytes,
                         unsigned mode) {
  const File folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.is_open())
    return os_failure();
  if (::unlinkat(folder.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
    const int failure = errno;
    // Linux says EISDIR for a directory, other systems EPERM: the directory is the error either way.
    struct stat st {};
    const bool directory =
        ::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    return fail(Error::from_errno(directory ? EISDIR : failure));
  }
  // O_EXCL fails with EEXIST if the name was taken again after the unlink, so the bytes are not
  // written into somebody else's file.
  const int fd =
      ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0)
    return os_failure();
  File file(fd);
  QTRY(file.write_all(bytes));
  return file.close();
}

Result<> set_directory_mode_and_times(const std::filesystem::path& root, std::string_view relative,
                                      unsigned mode, const std::optional<FileTime>& accessed,
                                      const std::optional<FileTime>& modified) {
  File current(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.is_open())
    return os_failure();
  std::size_t start = 0;
  while (start < relative.size()) {
    // For "a//b" the names are "a", "" and "b", and the empty one is skipped.
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    const std::string name(relative.substr(start, end - start));
    start = end + 1;
    if (name.empty())
      continue;
    File next(::openat(current.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.is_open())
      return os_failure();
    current = std::move(next);
  }
  if (::fchmod(current.fd(), static_cast<mode_t>(mode)) != 0)
    return os_failure();
  if (accessed || modified) {
    const timespec times[2] = {to_timespec(accessed), to_timespec(modified)};
    if (::futimens(current.fd(), times) != 0)
      return os_failure();
  }
  return {};
}

}  // namespace quendal::platform
