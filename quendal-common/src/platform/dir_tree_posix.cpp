/*
 * Creates, opens, inspects and removes the entries of a folder through an open descriptor of it,
 * so the work stays in that folder even if its path is renamed or replaced meanwhile. A path is
 * needed only for the first open; deeper folders are reached by name from a handle already held.
 * The calls on names do not follow a link at the name itself, which holds for the last component
 * only, so a name should be a single entry. The free functions at the end act on files that are
 * already open.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <quendal/common/platform/dir_tree.hpp>
#include <utility>

#include "entry_kind_posix.hpp"

namespace quendal::platform {
namespace {

// Must run straight after the failed call, before anything else can change errno.
std::unexpected<Error> os_failure() {
  return std::unexpected<Error>(Error::last_os_error());
}

Result<> done_or_failure(int rc) {
  if (rc != 0)
    return os_failure();
  return {};
}

// An absent time means the current time, not "leave unchanged"; the seconds are ignored with
// UTIME_NOW.
timespec to_timespec(const std::optional<FileTime>& time) {
  if (!time)
    return {.tv_sec = 0, .tv_nsec = UTIME_NOW};
  return {.tv_sec = static_cast<time_t>(time->seconds), .tv_nsec = static_cast<long>(time->nanoseconds)};
}

// Retries `call` while a signal interrupts it.
template <typename Call>
int retried(Call call) {
  int rc = 0;
  do {
    rc = call();
  } while (rc < 0 && errno == EINTR);
  return rc;
}

}  // namespace

Result<DirHandle> DirHandle::open(const std::filesystem::path& path) {
  // Unlike the descent by name below, this follows a link at the end of the path.
  const int fd = retried([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0)
    return os_failure();
  return DirHandle(File(fd));
}

// The new handle has its own descriptor and does not depend on this one staying open.
Result<DirHandle> DirHandle::open_directory(const std::string& name) const {
  const int fd = retried(
      [&] { return ::openat(dir_.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0)
    return os_failure();
  return DirHandle(File(fd));
}

// The umask is taken off `mode`: 0777 under a umask of 022 makes a folder with 0755. An existing
// entry of that name is an error.
Result<> DirHandle::make_directory(const std::string& name, unsigned mode) const {
  return done_or_failure(::mkdirat(dir_.fd(), name.c_str(), static_cast<mode_t>(mode)));
}

Result<File> DirHandle::create_file(const std::string& name, unsigned mode) const {
  // O_EXCL also refuses a link at the name, dangling or not: nothing is ever created through one.
  const int fd = retried([&] {
    return ::openat(dir_.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
  });
  if (fd < 0)
    return os_failure();
  return File(fd);
}

// Empties an existing regular file for writing; without O_CREAT, a missing name is an error.
Result<File> DirHandle::open_file_emptied(const std::string& name) const {
  // O_NONBLOCK: a FIFO put there cannot make the open wait.
  const int fd = retried([&] {
    return ::openat(dir_.fd(), name.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  });
  if (fd < 0)
    return os_failure();
  // From here on the descriptor is owned, so each early return below closes it.
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return os_failure();
  if (!S_ISREG(st.st_mode))
    return std::unexpected<Error>(Error::from_errno(EINVAL));
  // The other flags are read first and kept; only the non-blocking mode, needed just for the open,
  // is taken off.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return os_failure();
  return file;
}

// `target` is stored as text and not looked up, so the link may dangle.
Result<> DirHandle::make_symlink(const std::string& name, const std::string& target) const {
  return done_or_failure(::symlinkat(target.c_str(), dir_.fd(), name.c_str()));
}

Result<> DirHandle::make_hard_link(const std::string& name, const DirHandle& target_dir,
                                   const std::string& target_name) const {
  // Without AT_SYMLINK_FOLLOW a link at the target is linked itself.
  return done_or_failure(::linkat(target_dir.dir_.fd(), target_name.c_str(), dir_.fd(), name.c_str(), 0));
}

// Removes a file, a link or an empty folder. It tries the file form first and the folder form only
// when the error may mean a folder; a folder with entries in it fails.
Result<> DirHandle::remove(const std::string& name) const {
  if (::unlinkat(dir_.fd(), name.c_str(), 0) == 0)
    return {};
  // Linux says EISDIR for a directory, other systems EPERM.
  if (errno != EISDIR && errno != EPERM)
    return os_failure();
  // Saved because the next call overwrites errno. For a file that may not be unlinked, EPERM is
  // followed by ENOTDIR, and EPERM is returned.
  const int unlink_error = errno;
  if (::unlinkat(dir_.fd(), name.c_str(), AT_REMOVEDIR) == 0)
    return {};
  // Not a directory after all: the first failure was the real one.
  if (errno == ENOTDIR)
    return std::unexpected<Error>(Error::from_errno(unlink_error));
  return os_failure();
}

Result<EntryKind> DirHandle::kind_of(const std::string& name) const {
  struct stat st {};
  if (::fstatat(dir_.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A missing entry is an answer, not a failure; other errors, such as a denied search of the
    // folder, are still reported.
    if (errno == ENOENT)
      return EntryKind::None;
    return os_failure();
  }
  return entry_kind_of(st.st_mode);
}

Result<> DirHandle::set_times_of(const std::string& name, const std::optional<FileTime>& accessed,
                                 const std::optional<FileTime>& modified) const {
  const timespec times[2] = {to_timespec(accessed), to_timespec(modified)};
  return done_or_failure(::utimensat(dir_.fd(), name.c_str(), times, AT_SYMLINK_NOFOLLOW));
}

// With both times absent the times are not touched, but with just one given the other becomes the
// current time. If setting the times fails, the new mode stays.
Result<> DirHandle::set_mode_and_times(unsigned mode, const std::optional<FileTime>& accessed,
                                       const std::optional<FileTime>& modified) const {
  QTRY(set_file_mode(dir_, mode));
  if (accessed || modified)
    QTRY(set_file_times(dir_, accessed, modified));
  return {};
}

Result<> set_file_times(const File& file, const std::optional<FileTime>& accessed,
                        const std::optional<FileTime>& modified) {
  const timespec times[2] = {to_timespec(accessed), to_timespec(modified)};
  return done_or_failure(::futimens(file.fd(), times));
}

// The umask does not apply here, so the file gets exactly these bits, unlike a mode given at
// creation.
Result<> set_file_mode(const File& file, unsigned mode) {
  return done_or_failure(::fchmod(file.fd(), static_cast<mode_t>(mode)));
}

// Reserves disk space as a hint: the result is ignored, so a file system that cannot do it changes
// nothing for the caller. Zero is skipped because fallocate rejects an empty range.
void expect_file_size(const File& file, std::uint64_t size) {
  // Without changing the file's length, so that a file whose writes fail is no longer than they went.
  if (size > 0)
    (void)::fallocate(file.fd(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
}

unsigned current_umask() {
  // The mask can be read only by setting one, so 022 applies to the whole process until the next
  // call puts the old mask back.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return static_cast<unsigned>(mask);
}

}  // namespace quendal::platform
