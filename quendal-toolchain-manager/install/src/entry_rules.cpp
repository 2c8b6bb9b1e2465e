#include "entry_rules.hpp"

#include <fmt/format.h>

#include <quendal/common/debug_text.hpp>

namespace quendal::install {
namespace {

// The components of `path` between slashes, without empty ones and ".".
std::vector<std::string_view> components_of(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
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
  for (std::size_t slash = path.relative.find('/'); slash != std::string::npos;
       slash = path.relative.find('/', slash + 1)) {
    const std::string prefix = path.relative.substr(0, slash);
    const Unpacked* above = find(prefix);
    if (above != nullptr && above->kind == Kind::Symlink)
      return fmt::format("{} above it is a symbolic link", debug_text::quoted(prefix));
  }
  return std::nullopt;
}

std::optional<std::string> UnpackedTree::check_hard_link(const InsidePath& link,
                                                         const InsidePath& target) const {
  const std::string shown = debug_text::quoted(target.relative);
  if (target.relative == link.relative)
    return fmt::format("its target {} is the link itself", shown);
  const Unpacked* unpacked = find(target.relative);
  if (unpacked == nullptr || unpacked->kind == Kind::Directory)
    return fmt::format("its target {} is not a file unpacked before it", shown);
  if (unpacked->kind == Kind::Symlink) {
    if (std::optional<std::string> refused = check_symlink_target(link, unpacked->symlink_target))
      return fmt::format("its target {} is a symbolic link, and at the new place {}", shown, *refused);
  }
  return std::nullopt;
}

void UnpackedTree::record(const InsidePath& path, Kind kind, std::string symlink_target) {
  entries_.insert_or_assign(path.relative, Unpacked{kind, std::move(symlink_target)});
}

const UnpackedTree::Unpacked* UnpackedTree::find(const std::string& relative) const {
  const auto it = entries_.find(relative);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace quendal::install
