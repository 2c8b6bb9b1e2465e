#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <quendal/common/platform/file.hpp>
#include <quendal/common/platform/fs.hpp>
#include <quendal/toolchain_manager/install/unpack.hpp>
#include <sstream>

namespace quendal::install {
namespace {

namespace fs = std::filesystem;

// Closes a descriptor of a directory when it goes.
struct DirectoryFd {
  explicit DirectoryFd(int descriptor) : fd(descriptor) {}
  DirectoryFd(const DirectoryFd&) = delete;
  DirectoryFd& operator=(const DirectoryFd&) = delete;
  ~DirectoryFd() {
    if (fd >= 0)
      ::close(fd);
  }
  int fd;
};

// Writes `bytes` as a new file `name` in `dir`, after removing what is there under that name. The file is
// opened with O_EXCL | O_NOFOLLOW in the folder's descriptor: a link put there in between is refused, never
// followed. The error is the operating system's.
Result<> write_new_file(const fs::path& dir, const char* name, std::string_view bytes) {
  const DirectoryFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0)
    return fail(Error::last_os_error());
  if (::unlinkat(folder.fd, name, 0) != 0) {
    if (errno == EISDIR)
      QTRY(platform::remove_tree(dir / name));
    else if (errno != ENOENT)
      return fail(Error::last_os_error());
  }
  const int fd = ::openat(folder.fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0)
    return fail(Error::last_os_error());
  platform::File file(fd);
  QTRY(file.write_all(bytes));
  return file.close();
}

}  // namespace

Result<> write_manager_version(const fs::path& dir, const version::VersionInfo& info) {
  std::ostringstream buffer;
  QTRY(version::write_version_info(info, buffer));
  const std::string name(kManagerVersionFile);
  return context_version_file_write(write_new_file(dir, name.c_str(), buffer.view()), dir / name);
}

Result<> context_version_file_write(Result<> result, const fs::path& path) {
  return with_context(std::move(result), [&] {
    return fmt::format("Failed to write to toolchain manager version file {}", path.string());
  });
}

}  // namespace quendal::install
