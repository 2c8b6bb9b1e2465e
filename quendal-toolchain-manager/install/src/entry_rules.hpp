// Which archive entries the unpacking writes: the path and link checks that keep every entry, and every
// later write through a link the archive made, inside the destination.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// What is at each path unpacked so far, for the checks that depend on earlier entries.
class UnpackedTree {
 public:
  enum class Kind { File, Directory, Symlink };

  // Refuses a path below a symbolic link unpacked before (writing there would follow the link).
  std::optional<std::string> check_not_through_link(const InsidePath& path) const;

  // Refuses a hard link at `link` unless `target` is a file or symbolic link unpacked before (a link to
  // a symbolic link is one too, so its target is checked from the new place).
  std::optional<std::string> check_hard_link(const InsidePath& link, const InsidePath& target) const;

  // Notes that `path` now holds an entry of `kind` (with `symlink_target` for a link).
  void record(const InsidePath& path, Kind kind, std::string symlink_target = {});

  // What a hard link to `target` would be: the kind and link target unpacked there.
  struct Unpacked {
    Kind kind;
    std::string symlink_target;
  };
  const Unpacked* find(const std::string& relative) const;

 private:
  std::unordered_map<std::string, Unpacked> entries_;
};

}  // namespace quendal::install
