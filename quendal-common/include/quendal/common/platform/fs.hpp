// File-system operations of the store, the cache and the installer: atomic replacement of a file,
// renames, canonical paths, a recursive delete that never follows links, and temporary directories.
#pragma once

#include <filesystem>
#include <quendal/common/error.hpp>
#include <string>
#include <string_view>

namespace quendal::platform {

// How `atomic_replace_file` makes its temporary file.
enum class TemporaryFile {
  Unnamed,  // unnamed until its content is whole, then named (as Named where the file system cannot)
  Named,    // named from the start, as on file systems without unnamed files
};

// Replaces the file that `path` names with `bytes`. When `path` is a link, the chain of links is
// followed (a relative link from its link's folder) and the final target is replaced, in its own folder;
// the links stay. The bytes are written whole to a new temporary file in the target's folder, flushed,
// given a name `.{name}.tmp` and six letters or digits, renamed over the target, and the folder is
// flushed. The new file keeps the permission bits of the file it replaces; a new file gets `mode` less
// the umask. Temporary files of the same target that killed saves left behind are removed first; those
// of saves still at work are never touched. On a failure before the rename the target keeps its old
// content and the temporary file is gone. Errors name the failed step ("Failed to create temporary
// file {path}", "Failed to write temporary file {path}", ...) and are caused by the operating system's
// error.
Result<> atomic_replace_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644,
                             TemporaryFile temporary = TemporaryFile::Unnamed);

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

// Writes everything still cached for the file system that holds the directory `dir` to the disk, in one
// call, so that a tree written file by file is never flushed file by file. The error is "Failed to flush
// {dir} to the disk" over the operating system's.
Result<> flush_file_system(const std::filesystem::path& dir);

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
