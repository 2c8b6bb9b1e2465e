#include <quendal/common/changelog.hpp>

namespace quendal::changelog {
namespace {
constexpr std::string_view kEntrySeparator = "\n#### ";
}

std::string latest_entry(std::string_view changelog_text) {
  // The text before the first separator is the title, not an entry, even when it starts with "#### ".
  const std::size_t first = changelog_text.find(kEntrySeparator);
  if (first == std::string_view::npos)
    return {};
  const std::string_view rest = changelog_text.substr(first + kEntrySeparator.size());
  const std::size_t next = rest.find(kEntrySeparator);
  return "#### " + std::string(rest.substr(0, next));
}

std::string changelog_output(std::string_view changelog_text, bool full) {
  if (full)
    return std::string(changelog_text) + "\n";
  std::string entry = latest_entry(changelog_text);
  if (entry.empty())
    return {};
  return entry + "\n";
}

}  // namespace quendal::changelog
