// The writer of an unpacked tree: every entry the unpacking accepted, made below the destination through
// handles of its directories, one path component at a time and never through a link, so that the cost of
// an entry does not grow with the destination's own depth and no path is too long. Files and links are
// written by a few threads once an archive has shown that it holds many of them; everything else, and
// everything that depends on what was written before it, is done in the calling thread, in archive order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <quendal/common/error.hpp>
#include <quendal/common/platform/inside_dir.hpp>
#include <span>
#include <string>

#include "entry_rules.hpp"

namespace quendal::install {

// The times that an entry asks for; one not given is the time it is written.
struct EntryTimes {
  std::optional<platform::FileTime> accessed;
  std::optional<platform::FileTime> modified;
  bool any() const { return accessed || modified; }
};

// The error of an entry that could not be written: "Failed to unpack entry {path}" over its cause.
Error entry_failure(const std::string& relative, Error cause);

class TreeWriter {
 public:
  // Writes into the existing directory `destination`. The error is the operating system's.
  static Result<std::unique_ptr<TreeWriter>> open(const std::filesystem::path& destination,
                                                  UnpackedTree& tree);
  // Stops the writing threads, wherever they are.
  ~TreeWriter();
  TreeWriter(const TreeWriter&) = delete;
  TreeWriter& operator=(const TreeWriter&) = delete;

  // Each call below is for the entry at `path` (`index`: its place in the archive), in archive order; its
  // errors are `entry_failure`'s, for that entry or, when a writing thread failed, for the first entry
  // whose writing failed. After an error no more calls are made but `stop_with`.

  // Makes the directory `path` (and every folder above it), in place of a file or link there; a
  // directory there stays. Its mode and times are set by `set_directory_metadata`.
  Result<> make_directory(const InsidePath& path);

  // Starts the file `path` of `size` bytes with the permission bits `mode`, in place of a file, link or
  // empty directory there; its data follows through `file_data` and it ends with `end_file`.
  Result<> begin_file(std::size_t index, const InsidePath& path, unsigned mode, std::uint64_t size,
                      const EntryTimes& times);

  // Makes `path` a hard link to `target` (a file or link unpacked before), in place of what is there.
  // With `size` above 0 the entry brings new data for the file they share, which then follows as for
  // `begin_file`, with the mode and times; otherwise the file keeps its own, and `end_file` does nothing.
  Result<> begin_hard_link(const InsidePath& path, const InsidePath& target, unsigned mode,
                           std::uint64_t size, const EntryTimes& times);

  // The data `bytes` at `offset` of the file begun last; "Too much data: Truncating file at {size}
  // bytes" for data past its size.
  Result<> file_data(std::int64_t offset, std::span<const char> bytes);

  // Ends the file begun last: its length (a hole at its end included), times, and close.
  Result<> end_file();

  // Makes the symbolic link `path` to `target`, in place of a file, link or empty directory there.
  Result<> make_symlink(std::size_t index, const InsidePath& path, const std::string& target,
                        const EntryTimes& times);

  // Whether `target` is a regular file now, once every entry before it is written (a link on the way,
  // or a missing folder, gives false).
  Result<bool> file_at(const InsidePath& target);

  // Waits for every entry to be written; the first failure.
  Result<> finish();

  // After `finish`: gives the directory `relative` the permission bits `mode` and the times.
  Result<> set_directory_metadata(const std::string& relative, unsigned mode, const EntryTimes& times);

  // Stops the writing threads after a failure of the caller's own, `failure` for the entry `index`, once
  // they have written what was queued for the entries before it, and gives the failure to report: that
  // of an earlier entry whose writing failed, else `failure`.
  Error stop_with(std::size_t index, Error failure);

  struct State;

 private:
  explicit TreeWriter(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace quendal::install
