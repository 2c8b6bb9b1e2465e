// Which archive entries the unpacking writes: the path and link checks that keep every entry, and every
// later write through a link the archive made, inside the destination.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <quendal/common/error.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace quendal::install {

// What an entry's path names below the destination.
struct InsidePath {
  std::string relative;   // the components joined by "/", without empty ones and "."
  std::size_t depth = 0;  // the number of components
};
// The path names the destination itself ("", ".", "./").
struct DestinationItself {};
// Why the path was refused.
struct RefusedPath {
  std::string reason;
};
using PathCheck = std::variant<InsidePath, DestinationItself, RefusedPath>;

// Reads an entry's (or a hard link's target's) archive path: absolute paths and paths with a ".."
// component are refused.
PathCheck check_entry_path(std::string_view path);

// Whether the symbolic-link target `target`, resolved from the folder of a link at `link` (`depth`
// components), stays inside the destination: it must be relative, hold ".." only before its first name
// (a ".." after a name is resolved through that name, which may itself be a link, so where it leads
// cannot be told from the text) and climb no higher than the link's folder. Gives the reason of a
// refusal.
std::optional<std::string> check_symlink_target(const InsidePath& link, std::string_view target);

// What the checks that depend on earlier entries need of the paths unpacked so far: the symbolic links
// (with their targets) and the directories, the archive's own and those made above its entries. Files
// are not kept, so that the memory stays small however many an archive holds: whether a hard link's
// target is a file is asked of the disk itself, where only this unpacking writes.
class UnpackedTree {
 public:
  enum class Kind { File, Directory, Symlink };

  // Refuses a path below a symbolic link unpacked before (writing there would follow the link).
  std::optional<std::string> check_not_through_link(const InsidePath& path) const;

  // What a hard link entry links to: the kind (a file or a symbolic link) and the link's target.
  struct Linked {
    Kind kind = Kind::File;
    std::string symlink_target;
  };
  // Whether the file `target` is on the disk now, as an entry unpacked before left it.
  using FileOnDisk = std::function<Result<bool>(const InsidePath& target)>;
  // Refuses a hard link at `link` unless `target` is a file or symbolic link unpacked before (a link to
  // a symbolic link is one too, so its target is checked from the new place); `file_on_disk` is asked
  // about a target that is neither a directory nor a link here. Gives what it links, or the reason of the
  // refusal; the error is `file_on_disk`'s.
  Result<std::variant<Linked, std::string>> check_hard_link(const InsidePath& link, const InsidePath& target,
                                                            const FileOnDisk& file_on_disk) const;

  // Notes that `path` now holds an entry of `kind` (with `symlink_target` for a link).
  void record(const InsidePath& path, Kind kind, std::string symlink_target = {});
  // Notes the directory `relative` made above an entry, where nothing was.
  void record_directory(const std::string& relative);

  // Whether `relative` is a directory that the unpacking made.
  bool is_directory(const std::string& relative) const { return directories_.contains(relative); }

 private:
  std::unordered_map<std::string, std::string> symlinks_;  // the target of each
  std::unordered_set<std::string> directories_;
};

}  // namespace quendal::install
