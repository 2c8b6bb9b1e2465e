// File-system operations of the store, the cache and the installer: atomic replacement of a file,
// renames, canonical paths, a recursive delete that never follows links, and temporary directories,
// with the sweep of those that killed runs left behind.
#pragma once

#include <filesystem>
#include <memory>
#include <quendal/common/error.hpp>
#include <quendal/common/platform/file.hpp>
#include <string>
#include <string_view>
#include <vector>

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
// error; the first step's alone is of the kind `ErrorKind::CreationFailed`.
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

// Makes the directory `path` with its missing parents (permission bits of any new directory, less the
// umask); a directory already there is kept as it is. The error is the operating system's.
Result<> create_directories(const std::filesystem::path& path);

// Deletes `path` and, when it is a directory, everything below it, with several threads. Links are
// removed, never followed, and the walk never climbs out of the tree, even when a folder in it is moved
// meanwhile, so nothing outside the tree is touched. It holds at most half of the process's limit of open
// files (and at most 1024), and a few dozen suffice however deep the tree. The first failure stops it:
// its error names the entry that could not be removed and is caused by the operating system's error.
Result<> remove_tree(const std::filesystem::path& path);

// The file system that holds a directory, held open through it so that everything written to it can be
// flushed to the disk in one call, never file by file. Open it before the writing starts: its flush then
// also reports the failures of any write-back that happened in between, early write-back included.
class FileSystemFlush {
 public:
  // Opens the directory `dir`. The error is "Failed to flush {dir} to the disk" over the operating
  // system's.
  static Result<FileSystemFlush> open(const std::filesystem::path& dir);

  // Writes everything still cached for the file system to the disk and waits for it. The error is
  // "Failed to flush {dir} to the disk" over the operating system's.
  Result<> flush() const;

 private:
  FileSystemFlush(std::filesystem::path dir, File folder)
      : dir_(std::move(dir)), folder_(std::move(folder)) {}

  std::filesystem::path dir_;
  File folder_;
};

// Starts the write-back of a file system's cached data while more is being written to it, in a thread
// of its own, so that a later flush finds little left to write. Failures are left to that flush (see
// `FileSystemFlush`); a write-back that cannot be started early simply is not.
class EarlyWriteBack {
 public:
  // For the file system that holds the directory `dir`; nothing is written back before `request`.
  explicit EarlyWriteBack(const std::filesystem::path& dir);
  // Waits for a write-back under way; one only requested is dropped.
  ~EarlyWriteBack();
  EarlyWriteBack(const EarlyWriteBack&) = delete;
  EarlyWriteBack& operator=(const EarlyWriteBack&) = delete;

  // Asks for one more write-back of what is cached now, without waiting; requests made while one is
  // under way are served by a single one after it.
  void request();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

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

  // As `create_in` with the prefix ".tmp", and held while this value owns it: an exclusive lock on the
  // file `{name}.lock` beside it tells `remove_abandoned_temp_dirs` of any run that it is in use. The
  // lock file goes with the directory, and when the directory is taken over.
  static Result<TempDir> create_held_in(const std::filesystem::path& parent, unsigned mode = 0777);

  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory: `parent` joined with its name.
  const std::filesystem::path& path() const { return path_; }

  // Gives up ownership: the directory is no longer deleted by this value. A held directory is no longer
  // held either, so it must have been moved out of its parent first: a later sweep would take it for
  // abandoned.
  [[nodiscard]] std::filesystem::path into_path() &&;

  // Deletes the directory with its contents now, reporting a failure (`remove_tree`).
  Result<> close() &&;

 private:
  TempDir(std::filesystem::path path, File lock)
      : path_(std::move(path)), lock_(std::move(lock)), owned_(true) {}

  // Lets go of the directory: the lock file is removed, then the lock released.
  void release();

  std::filesystem::path path_;
  File lock_;  // open only for a held directory
  bool owned_ = false;
};

// A temporary directory that `remove_abandoned_temp_dirs` found abandoned, and how removing it went.
struct AbandonedTempDir {
  std::filesystem::path path;
  Result<> removed;
};

// Removes the directories of `parent` that `TempDir::create_held_in` made and no live value holds any
// more (those of killed runs, and those of runs of older builds, which held none), with their lock
// files, and the lock files left without their directory. A directory in use, or one whose lock file
// cannot be opened, is left alone; other entries are never touched. A missing `parent` holds nothing.
// The error is that of listing `parent`; each directory's own failure is in its entry.
Result<std::vector<AbandonedTempDir>> remove_abandoned_temp_dirs(const std::filesystem::path& parent);

}  // namespace quendal::platform
