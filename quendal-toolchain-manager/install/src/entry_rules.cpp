/*
 * Judges archive entries by their path text and by what earlier entries left behind.
 * `check_entry_path` turns a path into the normalized `InsidePath` that the other checks take and
 * that `UnpackedTree` uses as its key, so "a//b" and "./a/b" meet as "a/b". The tree's answers
 * depend on order: a check sees just what `record` and `record_directory` have noted before it.
 * Refusals are returned as text, apart from errors, which come from the `file_on_disk` callback.
 */
#include "entry_rules.hpp"

#include <fmt/format.h>

#include <quendal/common/debug_text.hpp>

namespace quendal::install {
namespace {

// The components of `path` between slashes, without empty ones and ".".
std::vector<std::string_view> components_of(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  // `start` may equal the size, which yields a last empty component that is dropped; `end + 1`
  // then passes the size and ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos)
      end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".")
      components.push_back(component);
    start = end + 1;
  }
  return components;
}

}  // namespace

PathCheck check_entry_path(std::string_view path) {
  // Tested before the split, which drops empty components and would turn "/a" into "a".
  if (path.starts_with('/'))
    return RefusedPath{"the path is absolute"};
  const std::vector<std::string_view> components = components_of(path);
  InsidePath inside;
  for (const std::string_view component : components) {
    if (component == "..")
      return RefusedPath{"the path holds \"..\""};
    if (!inside.relative.empty())
      inside.relative += '/';
    inside.relative += component;
  }
  if (components.empty())
    return DestinationItself{};
  inside.depth = components.size();
  return inside;
}

std::optional<std::string> check_symlink_target(const InsidePath& link, std::string_view target) {
  const std::string shown = debug_text::quoted(target);
  if (target.empty())
    return fmt::format("its target is empty");
  if (target.starts_with('/'))
    return fmt::format("its target {} is an absolute path", shown);
  // For a link at "a/b/c" (depth 3), "../../x" counts 2 and is accepted, while "../../../x" counts
  // 3 and is refused.
  std::size_t ups = 0;
  bool named = false;
  for (const std::string_view component : components_of(target)) {
    if (component != "..") {
      named = true;
    } else if (named) {
      return fmt::format("its target {} holds \"..\" after a name", shown);
    } else {
      ++ups;
    }
  }
  // The link's folder is `depth - 1` levels below the destination.
  if (ups >= link.depth)
    return fmt::format("its target {} leads outside the destination", shown);
  return std::nullopt;
}

std::optional<std::string> UnpackedTree::check_not_through_link(const InsidePath& path) const {
  if (symlinks_.empty())
    return std::nullopt;
  // For "a/b/c" this looks up "a" and "a/b"; the full path is not looked up, so a link at the path
  // itself is no refusal here.
  for (std::size_t slash = path.relative.find('/'); slash != std::string::npos;
       slash = path.relative.find('/', slash + 1)) {
    std::string prefix = path.relative.substr(0, slash);
    if (symlinks_.contains(prefix))
      return fmt::format("{} above it is a symbolic link", debug_text::quoted(prefix));
  }
  return std::nullopt;
}

Result<std::variant<UnpackedTree::Linked, std::string>> UnpackedTree::check_hard_link(
    const InsidePath& link, const InsidePath& target, const FileOnDisk& file_on_disk) const {
  const std::string shown = debug_text::quoted(target.relative);
  if (target.relative == link.relative)
    return fmt::format("its target {} is the link itself", shown);
  const std::string not_unpacked = fmt::format("its target {} is not a file unpacked before it", shown);
  // A target that was fine at the old place can escape from the new one: "../x" passes for a link
  // at "a/b" but is refused for a hard link at "d".
  if (const auto found = symlinks_.find(target.relative); found != symlinks_.end()) {
    if (std::optional<std::string> refused = check_symlink_target(link, found->second))
      return fmt::format("its target {} is a symbolic link, and at the new place {}", shown, *refused);
    return Linked{Kind::Symlink, found->second};
  }
  if (directories_.contains(target.relative) || !QTRY(file_on_disk(target)))
    return not_unpacked;
  return Linked{Kind::File, {}};
}

// A later entry at the same path replaces the earlier kind, so a path is never left in both
// containers; a file is in neither.
void UnpackedTree::record(const InsidePath& path, Kind kind, std::string symlink_target) {
  if (kind == Kind::Symlink)
    symlinks_.insert_or_assign(path.relative, std::move(symlink_target));
  else
    symlinks_.erase(path.relative);
  if (kind == Kind::Directory)
    directories_.insert(path.relative);
  else
    directories_.erase(path.relative);
}

// Leaves `symlinks_` as it is, so the caller must not pass a path recorded as a link.
void UnpackedTree::record_directory(const std::string& relative) {
  directories_.insert(relative);
}

}  // namespace quendal::install
