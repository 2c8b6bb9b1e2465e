// Directories held open by handle, and what is made inside them one path component at a time without
// ever following a link: the writer of an unpacked archive, where any name below the destination may be
// a link that the archive put there, and a path may be longer than one call of the system takes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <quendal/common/error.hpp>
#include <quendal/common/platform/file.hpp>
#include <quendal/common/platform/inside_dir.hpp>
#include <string>

namespace quendal::platform {

// An open directory; names given to it are single path components, looked up in it alone. Every error is
// the operating system's.
class DirHandle {
 public:
  DirHandle() = default;

  // Opens the directory `path`; links on the way to it are followed (it is the caller's own path).
  static Result<DirHandle> open(const std::filesystem::path& path);

  bool is_open() const { return dir_.is_open(); }

  // Opens the directory `name` inside this one. A link there is never followed: it is, like anything else
  // but a directory, "Not a directory (os error 20)".
  Result<DirHandle> open_directory(const std::string& name) const;

  // Makes the directory `name` with the permission bits `mode` less the umask; "File exists (os error
  // 17)" when anything, a link included, has the name.
  Result<> make_directory(const std::string& name, unsigned mode) const;

  // Makes the regular file `name`, open for writing, with the permission bits `mode` less the umask;
  // "File exists (os error 17)" when anything, a link included, has the name.
  Result<File> create_file(const std::string& name, unsigned mode) const;

  // Opens the existing regular file `name` for writing and empties it; a link there is refused.
  Result<File> open_file_emptied(const std::string& name) const;

  // Makes the symbolic link `name` to `target`; "File exists (os error 17)" when the name is taken.
  Result<> make_symlink(const std::string& name, const std::string& target) const;

  // Makes `name` a new hard link to what `target_name` in `target_dir` is, a symbolic link there
  // included (it is linked, not followed); "File exists (os error 17)" when the name is taken.
  Result<> make_hard_link(const std::string& name, const DirHandle& target_dir,
                          const std::string& target_name) const;

  // Removes `name`, never following it: a file or link, or an empty directory. A directory that still
  // holds something is "Directory not empty (os error 39)"; nothing of that name is "No such file or
  // directory (os error 2)".
  Result<> remove(const std::string& name) const;

  // What `name` is, a link there not followed (`EntryKind::None` when nothing has the name).
  Result<EntryKind> kind_of(const std::string& name) const;

  // Gives `name` (a link there itself, not what it leads to) the access time `accessed` and the
  // modification time `modified`, the time of the call for the one not given.
  Result<> set_times_of(const std::string& name, const std::optional<FileTime>& accessed,
                        const std::optional<FileTime>& modified) const;

  // Gives this directory itself the permission bits `mode` and, when either is given, the times as
  // `set_times_of` does.
  Result<> set_mode_and_times(unsigned mode, const std::optional<FileTime>& accessed,
                              const std::optional<FileTime>& modified) const;

 private:
  explicit DirHandle(File dir) : dir_(std::move(dir)) {}

  File dir_;
};

// Gives the open file `file` the access time `accessed` and the modification time `modified`, the time
// of the call for the one not given.
Result<> set_file_times(const File& file, const std::optional<FileTime>& accessed,
                        const std::optional<FileTime>& modified);

// Gives the open file `file` the permission bits `mode`, whatever the umask.
Result<> set_file_mode(const File& file, unsigned mode);

// Tells the file system that the open file `file`, empty now, is about to receive `size` bytes, so that
// it can place them in one piece. Only a hint: where it cannot be given, nothing happens.
void expect_file_size(const File& file, std::uint64_t size);

// The process's umask. It is read by setting it and setting it back, so this must be called while no
// other thread of the process creates files.
unsigned current_umask();

}  // namespace quendal::platform
