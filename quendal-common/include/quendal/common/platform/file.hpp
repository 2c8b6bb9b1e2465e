// An open file owned by one value: reading, writing, seeking, truncating, metadata and flushing, with
// every failure reported as the operating system's error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <quendal/common/error.hpp>
#include <span>
#include <string>
#include <string_view>

namespace quendal::platform {

enum class Access { Read, ReadWrite };

enum class Creation {
  MustExist,        // the file must be there already
  CreateIfMissing,  // made empty when missing, kept as it is otherwise (never truncated)
};

enum class Whence { Start, Current, End };

// What an open does with a symbolic link at the path itself (links in the folders above it are always
// followed).
enum class Links {
  Follow,
  // Never opened through, nor created through when it dangles: refused with "a symbolic link, not a
  // regular file" (kind InvalidInput).
  Refuse,
};

// What `File::status` reports about the open file.
struct FileStatus {
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool is_regular = false;
  bool is_directory = false;
};

// Owner of one open file descriptor (opened close-on-exec); move-only, closes the file when dropped.
class File {
 public:
  File() = default;
  // Takes ownership of the open descriptor `fd`.
  explicit File(int fd) : fd_(fd) {}
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens the regular file `path` (links followed) for `access`; with `Creation::CreateIfMissing` a
  // missing file is made with the permission bits `mode` (less the umask). Anything but a regular file
  // (a FIFO, a device, a directory) is refused with "not a regular file" (kind InvalidInput) without
  // waiting on it; other errors are the operating system's.
  static Result<File> open(const std::filesystem::path& path, Access access, Creation creation,
                           unsigned mode = 0644);
  // `open`, with a link at `path` itself followed or refused as `links` says.
  static Result<File> open(const std::filesystem::path& path, Access access, Creation creation, Links links,
                           unsigned mode = 0644);

  bool is_open() const { return fd_ >= 0; }
  // The descriptor, still owned by this value.
  int fd() const { return fd_; }

  // Reads at most `buffer.size()` bytes at the current position; 0 means the end of the file.
  Result<std::size_t> read(std::span<char> buffer) const;
  // Reads at most `buffer.size()` bytes starting at byte `offset`, leaving the position where it is; 0
  // means `offset` is at or past the end of the file.
  Result<std::size_t> read_at(std::span<char> buffer, std::uint64_t offset) const;
  // Reads from the current position to the end of the file.
  Result<std::string> read_to_end() const;
  // Writes all of `bytes` at the current position.
  Result<> write_all(std::string_view bytes) const;
  // Moves the position to `offset` relative to `whence`; gives the new position.
  Result<std::uint64_t> seek(std::int64_t offset, Whence whence) const;
  // Sets the file's length to `length` bytes; the position does not move.
  Result<> truncate(std::uint64_t length) const;
  Result<FileStatus> status() const;
  // Flushes the file's data and metadata to the storage device.
  Result<> sync() const;
  // Closes the file now, reporting a failure of the close; the value is empty afterwards.
  Result<> close();

 private:
  int fd_ = -1;
};

// Whether `path` names the very file that `file` has open (same device and inode), following a link at
// `path` itself or, with `Links::Refuse`, not (a link there is then never the file). A path that no
// longer exists gives false; other failures to look the path up are errors.
Result<bool> is_file_at(const File& file, const std::filesystem::path& path, Links links = Links::Follow);

// What `entry_kind_at` finds at a path.
enum class EntryKind {
  None,  // nothing: no entry of that name
  File,  // a regular file
  Directory,
  Link,   // a symbolic link, reported only when links are not followed
  Other,  // a FIFO, a device or a socket
};

// What is at `path`, following a link at `path` itself (a dangling one is then `None`) or, with
// `Links::Refuse`, not (a link there is then `Link`). A failure of the look-up other than a missing entry
// (a folder on the way that cannot be searched, or that is not a folder) is the operating system's error.
Result<EntryKind> entry_kind_at(const std::filesystem::path& path, Links links);

}  // namespace quendal::platform
