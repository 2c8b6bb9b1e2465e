/*
 * Checks how a list of paths is split at `:` and joined again, including empty entries and a path
 * that cannot be joined. Both tests walk a table of cases, and `describe` turns a join result into
 * one string so that successes and errors can share an expected column.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <quendal/common/platform/path_list.hpp>
#include <string>
#include <vector>

namespace quendal::platform {
namespace {

// "value" or "error: outer / cause / ...".
std::string describe(const Result<std::string>& result) {
  if (!result)
    return fmt::format("error: {}", fmt::join(result.error().chain(), " / "));
  return *result;
}

TEST(PathList, Split) {
  struct Case {
    std::string list;
    std::vector<std::string> paths;
  };
  // Nothing is trimmed or dropped, so n separators give n + 1 paths: "/a::/b" has two and gives
  // three, the middle one empty. An empty list gives one empty path, not none. Spaces, semicolons
  // and quotes are ordinary characters.
  const Case cases[] = {
      {"", {""}},      {"/a", {"/a"}},      {"/a:/b", {"/a", "/b"}},    {"/a::/b", {"/a", "", "/b"}},
      {":", {"", ""}}, {"/a:", {"/a", ""}}, {"a b;c\"d", {"a b;c\"d"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(split_path_list(c.list), c.paths) << c.list;
}

TEST(PathList, Join) {
  struct Case {
    std::vector<std::string> paths;
    std::string expected;
  };
  // No paths and one empty path both join to "", so splitting again cannot tell them apart. "/b:c"
  // is refused because it would come back as two paths.
  const Case cases[] = {
      {{}, ""},
      {{"/a"}, "/a"},
      {{"/a", "", "/b"}, "/a::/b"},
      {{""}, ""},
      {{"/a", ""}, "/a:"},
      {{"/x;y", "/q\"uote"}, "/x;y:/q\"uote"},
      {{"/a", "/b:c"}, R"(error: Path "/b:c" cannot be joined into a path list: it holds the separator `:`)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(describe(join_path_list(c.paths)), c.expected) << fmt::format("{}", fmt::join(c.paths, "|"));
}

}  // namespace
}  // namespace quendal::platform
