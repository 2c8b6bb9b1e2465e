// File-system operations of the store, the cache and the installer: atomic replacement of a file,
// renames, canonical paths, a recursive delete that never follows links, and temporary directories.
#pragma once

#include <filesystem>
#include <quendal/common/error.hpp>
#include <string>
#include <string_view>

namespace quendal::platform {

// Replaces the file at `path` with `bytes`: they are written whole to a new temporary file beside it
// (permission bits `mode` less the umask), flushed, renamed over `path`, and the folder is flushed.
// On a failure before the rename `path` keeps its old content and the temporary file is removed.
// Errors name the failed step and are caused by the operating system's error.
Result<> atomic_replace_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

// Renames `from` to `to`, replacing a file (or an empty directory) at `to`. The error is the operating
// system's.
Result<> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to` only when nothing exists at `to`; otherwise fails with "File exists (os error
// 17)". The error is the operating system's.
Result<> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

// The absolute path of the existing `path` with every link, "." and ".." resolved. The error is the
// operating system's.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// Deletes `path` and, when it is a directory, everything below it. Links are removed, never followed,
// so nothing outside the tree is touched. Errors name the entry that could not be removed and are
// caused by the operating system's error.
Result<> remove_tree(const std::filesystem::path& path);

// `length` random ASCII letters and digits.
std::string random_name_part(std::size_t length);

// A directory with a fresh unique name, deleted with its contents when the value is dropped unless it
// is taken over with `into_path`.
class TempDir {
 public:
  // Makes a directory named `prefix` followed by 6 random ASCII letters and digits inside the existing
  // directory `parent`, with permission bits `mode` less the umask (by default those of any new
  // directory, since an unpacked toolchain's directory becomes its folder). The error is the operating
  // system's.
  static Result<TempDir> create_in(const std::filesystem::path& parent, std::string_view prefix = ".tmp",
                                   unsigned mode = 0777);

  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory: `parent` joined with its name.
  const std::filesystem::path& path() const { return path_; }

  // Gives up ownership: the directory is no longer deleted by this value.
  [[nodiscard]] std::filesystem::path into_path() &&;

  // Deletes the directory with its contents now, reporting a failure (`remove_tree`).
  Result<> close() &&;

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)), owned_(true) {}

  std::filesystem::path path_;
  bool owned_ = false;
};

}  // namespace quendal::platform
