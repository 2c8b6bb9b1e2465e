#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <quendal/common/platform/file.hpp>
#include <utility>

#include "entry_kind_posix.hpp"

namespace quendal::platform {
namespace {

// Reads errno, so it must run before any other call can change it.
std::unexpected<Error> os_failure() {
  return std::unexpected<Error>(Error::last_os_error());
}

FileStatus to_status(const struct stat& st) {
  FileStatus status;
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.device = static_cast<std::uint64_t>(st.st_dev);
  status.inode = static_cast<std::uint64_t>(st.st_ino);
  status.is_regular = S_ISREG(st.st_mode);
  status.is_directory = S_ISDIR(st.st_mode);
  return status;
}

}  // namespace

File::~File() {
  if (fd_ >= 0)
    ::close(fd_);
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    // The source is left with -1, so its destructor does not close the descriptor taken over here.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<File> File::open(const std::filesystem::path& path, Access access, Creation creation, unsigned mode) {
  return open(path, access, creation, Links::Follow, mode);
}

Result<File> File::open(const std::filesystem::path& path, Access access, Creation creation, Links links,
                        unsigned mode) {
  // O_NONBLOCK keeps the open from waiting for a writer when a FIFO stands at `path` (it is cleared once
  // the file is known to be regular); O_NOCTTY keeps a terminal there from becoming ours.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (access == Access::Read ? O_RDONLY : O_RDWR);
  if (creation == Creation::CreateIfMissing)
    flags |= O_CREAT;
  if (links == Links::Refuse)
    flags |= O_NOFOLLOW;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int open_error = errno;
    // O_NOFOLLOW reports a link at `path` as ELOOP, which a loop of links above it gives as well.
    struct stat st {};
    if (open_error == ELOOP && links == Links::Refuse && ::lstat(path.c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode))
      return fail("a symbolic link, not a regular file", ErrorKind::InvalidInput);
    return std::unexpected<Error>(Error::from_errno(open_error));
  }
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return os_failure();
  if (!S_ISREG(st.st_mode))
    return fail("not a regular file", ErrorKind::InvalidInput);
  const int status_flags = ::fcntl(fd, F_GETFL);
  if (status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0)
    return os_failure();
  return file;
}

Result<std::size_t> File::read(std::span<char> buffer) const {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0)
      return static_cast<std::size_t>(n);
    if (errno != EINTR)
      return os_failure();
  }
}

// Leaves the file position alone, so it can be mixed with read without disturbing it.
Result<std::size_t> File::read_at(std::span<char> buffer, std::uint64_t offset) const {
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0)
      return static_cast<std::size_t>(n);
    if (errno != EINTR)
      return os_failure();
  }
}

Result<std::string> File::read_to_end() const {
  std::string content;
  // A regular file's size is known: one allocation instead of a string doubling as it grows (a large
  // store would take twice its size for a moment).
  if (struct stat st{}; ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
    content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const std::size_t n = QTRY(read(buffer));
    if (n == 0)
      return content;
    content.append(buffer, n);
  }
}

Result<> File::write_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return os_failure();
    }
    // A file that takes no bytes at all is out of space; trying again would never end.
    if (n == 0)
      return std::unexpected<Error>(Error::from_errno(ENOSPC));
    // A write may take only part: if 4 of 10 bytes went out, the next round offers the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Returns the new position counted from the start: offset -10 from the end of a 100-byte file
// gives 90.
Result<std::uint64_t> File::seek(std::int64_t offset, Whence whence) const {
  const int how = whence == Whence::Start ? SEEK_SET : whence == Whence::Current ? SEEK_CUR : SEEK_END;
  const off_t position = ::lseek(fd_, static_cast<off_t>(offset), how);
  if (position < 0)
    return os_failure();
  return static_cast<std::uint64_t>(position);
}

Result<> File::truncate(std::uint64_t length) const {
  int rc = 0;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0)
    return os_failure();
  return {};
}

Result<FileStatus> File::status() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0)
    return os_failure();
  return to_status(st);
}

Result<> File::sync() const {
  if (::fsync(fd_) != 0)
    return os_failure();
  return {};
}

Result<> File::close() {
  // Giving up the descriptor first keeps the destructor from closing it again and makes a second
  // close succeed without effect.
  const int fd = std::exchange(fd_, -1);
  // Linux releases the descriptor even when close reports an error, so it is never retried.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
    return os_failure();
  return {};
}

Result<bool> is_file_at(const File& file, const std::filesystem::path& path, Links links) {
  const FileStatus open_status = QTRY(file.status());
  struct stat st {};
  const int rc = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return false;
    return os_failure();
  }
  return static_cast<std::uint64_t>(st.st_dev) == open_status.device &&
         static_cast<std::uint64_t>(st.st_ino) == open_status.inode;
}

Result<EntryKind> entry_kind_at(const std::filesystem::path& path, Links links) {
  struct stat st {};
  const int rc = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    if (errno == ENOENT)
      return EntryKind::None;
    return os_failure();
  }
  return entry_kind_of(st.st_mode);
}

}  // namespace quendal::platform
