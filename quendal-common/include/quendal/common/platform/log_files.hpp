// What the log file needs of the operating system: its private folders below the home, and one file
// opened for appending that only its owner may read.
#pragma once

#include <filesystem>
#include <quendal/common/error.hpp>
#include <string_view>

namespace quendal::platform {

// Makes `home` with its missing parents (default permissions less the umask), then the missing
// directories of the relative path `below_home` inside it, each owner-only (0700). Existing
// directories are kept as they are; a component that exists as something else fails with "Not a
// directory (os error 20)". Other errors are the operating system's.
Result<> create_private_dirs_below(const std::filesystem::path& home,
                                   const std::filesystem::path& below_home);

// A file open for appending only (never truncated), close-on-exec; closed when the value is dropped.
class AppendFile {
 public:
  // Opens `path` for appending, making it owner-only (0600) when missing. The error is the operating
  // system's.
  static Result<AppendFile> open(const std::filesystem::path& path);

  ~AppendFile();
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Writes all of `bytes` at the end of the file. The error is the operating system's.
  Result<> append(std::string_view bytes) const;

 private:
  explicit AppendFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quendal::platform
