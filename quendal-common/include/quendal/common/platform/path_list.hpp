// Path lists, such as the values of PATH, in the operating system's form.
#pragma once

#include <quendal/common/error.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quendal::platform {

// The paths of `list` split at every separator (":"); empty segments stay, so an empty text is one empty
// path.
std::vector<std::string> split_path_list(std::string_view list);

// `paths` joined by the separator (":"). A path that holds the separator cannot be told apart from two
// paths once joined, so it fails the join: "Path {path} cannot be joined into a path list: it holds the
// separator `:`".
Result<std::string> join_path_list(const std::vector<std::string>& paths);

}  // namespace quendal::platform
