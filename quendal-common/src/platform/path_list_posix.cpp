/*
 * Splits a colon-separated path list into its paths and joins paths into one, refusing a path that
 * holds a colon because the format has no way to escape it.
 */
#include <quendal/common/debug_text.hpp>
#include <quendal/common/platform/path_list.hpp>

namespace quendal::platform {
namespace {

constexpr char kSeparator = ':';

}  // namespace

// Empty entries are kept: "a::b" gives "a", "" and "b", and an empty list gives one empty path.
std::vector<std::string> split_path_list(std::string_view list) {
  std::vector<std::string> paths;
  for (;;) {
    const std::size_t end = list.find(kSeparator);
    paths.emplace_back(list.substr(0, end));
    if (end == std::string_view::npos)
      return paths;
    list.remove_prefix(end + 1);
  }
}

Result<std::string> join_path_list(const std::vector<std::string>& paths) {
  std::string joined;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (paths[i].find(kSeparator) != std::string::npos)
      return failf("Path {} cannot be joined into a path list: it holds the separator `{}`",
                   debug_text::quoted(paths[i]), kSeparator);
    if (i > 0)
      joined += kSeparator;
    joined += paths[i];
  }
  return joined;
}

}  // namespace quendal::platform
