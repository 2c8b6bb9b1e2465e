/*
 * Checks that code written against `SystemCalls` runs the same with the real functions and with
 * fakes. `move_once_more` is such a caller: the test first lets it move real folders, then hands
 * it fakes that record their calls, so that the retry and its wait can be checked without
 * sleeping.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <quendal/common/platform/system_calls.hpp>
#include <quendal/testing/temp_dir.hpp>
#include <string>
#include <vector>

namespace quendal::platform {
namespace {

namespace fs = std::filesystem;

// What a retried move would do with one set of calls: try, and on a refusal wait a random share of 1 ms.
Result<> move_once_more(const SystemCalls& calls, const fs::path& from, const fs::path& to) {
  // Other errors go back at once; only a denied permission leads to the second try.
  if (auto moved = calls.rename_noreplace(from, to);
      moved || moved.error().kind() != ErrorKind::PermissionDenied)
    return moved;
  calls.sleep(std::chrono::nanoseconds(calls.random_u64() % 1'000'000));
  return calls.rename_noreplace(from, to);
}

TEST(SystemCalls, TheRealOnesAndFakesInTheirPlace) {
  const testing::TempDir tmp;
  fs::create_directory(tmp.path() / "a");
  fs::create_directory(tmp.path() / "taken");
  const SystemCalls& real = system_calls();
  ASSERT_TRUE(move_once_more(real, tmp.path() / "a", tmp.path() / "b"));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "b"));
  // The target exists, so the rename is refused with an error that is not retried.
  const auto refused = move_once_more(real, tmp.path() / "b", tmp.path() / "taken");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "File exists (os error 17)");
  EXPECT_NE(real.random_u64(), real.random_u64());

  std::vector<std::string> calls;
  int renames = 0;
  // The lambdas hold references to `calls` and `renames`, which must therefore outlive `fake`. The
  // first rename is denied and later ones succeed; the fixed number modulo 1,000,000 gives the
  // expected wait of 123456 ns.
  const SystemCalls fake{
      .rename_noreplace = [&](const fs::path& from, const fs::path& to) -> Result<> {
        calls.push_back("rename " + from.string() + " " + to.string());
        if (++renames == 1)
          return fail(Error::from_errno(EACCES));
        return {};
      },
      .sleep =
          [&](std::chrono::nanoseconds duration) {
            calls.push_back(fmt::format("sleep {}", duration.count()));
          },
      .random_u64 = [] { return std::uint64_t{1'000'123'456}; },
  };
  ASSERT_TRUE(move_once_more(fake, "x", "y"));
  EXPECT_EQ(calls, (std::vector<std::string>{"rename x y", "sleep 123456", "rename x y"}));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "b"));
}

}  // namespace
}  // namespace quendal::platform
