#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <quendal/common/platform/log_files.hpp>

namespace quendal::platform {
namespace {

// Makes the directory `dir` unless a directory is there already.
Result<> make_dir(const std::filesystem::path& dir, mode_t mode) {
  if (::mkdir(dir.c_str(), mode) == 0)
    return {};
  const int made_errno = errno;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      return {};
    return std::unexpected<Error>(Error::from_errno(ENOTDIR));
  }
  return std::unexpected<Error>(Error::from_errno(made_errno));
}

// Makes every missing directory on the way to `dir`, starting at `base`, with `mode`.
Result<> make_dirs(std::filesystem::path base, const std::filesystem::path& dir, mode_t mode) {
  for (const std::filesystem::path& part : dir) {
    base /= part;
    QTRY(make_dir(base, mode));
  }
  return {};
}

}  // namespace

Result<> create_private_dirs_below(const std::filesystem::path& home,
                                   const std::filesystem::path& below_home) {
  QTRY(make_dirs({}, home, 0777));
  return make_dirs(home, below_home, 0700);
}

Result<File> open_append_file(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return std::unexpected<Error>(Error::last_os_error());
  return File(fd);
}

}  // namespace quendal::platform
