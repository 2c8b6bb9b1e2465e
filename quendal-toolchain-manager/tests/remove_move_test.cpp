/*
 * Tests the rename that is retried when permission is denied, from its parts up to real folders. A
 * Fibonacci generator plans the waits, a random factor shortens each one, and the retry loop runs
 * on injected system calls, so most tests neither sleep nor touch the disk. `FakeCalls` scripts
 * the failures and records the waits; the last test uses the real calls to show that an existing
 * destination is not replaced.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <quendal/testing/files.hpp>
#include <quendal/testing/temp_dir.hpp>
#include <quendal/toolchain_manager/remove/move.hpp>
#include <vector>

namespace quendal::remove {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// System calls whose rename fails with `errors` in turn and then succeeds; the waits are recorded.
struct FakeCalls {
  // Error numbers by attempt: with {EACCES, EPERM, EACCES}, attempts 0 to 2 fail and attempt 3
  // succeeds.
  std::vector<int> errors;
  std::uint64_t random = 0;
  std::vector<nanoseconds> waits;
  std::size_t renames = 0;

  // The returned functions capture `this`, so the fake must stay alive and in place for as long as
  // they are used.
  platform::SystemCalls calls() {
    return {.rename_noreplace = [this](const fs::path&, const fs::path&) -> Result<> {
              const std::size_t attempt = renames++;
              if (attempt < errors.size())
                return fail(Error::from_errno(errors[attempt]));
              return {};
            },
            .sleep = [this](nanoseconds wait) { waits.push_back(wait); },
            .random_u64 = [this] { return random; }};
  }
};

TEST(MoveWithRetry, PlannedWaitsAreFibonacciNumbers) {
  FibonacciDelay generator;
  std::vector<milliseconds::rep> planned;
  for (int i = 0; i < 12; ++i)
    planned.push_back(next_fibonacci_delay(generator).count());
  EXPECT_EQ(planned, (std::vector<milliseconds::rep>{1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144}));
  // Both terms are two below 2^64, so their sum does not fit. The generator must stop at the
  // largest value; wrapping round would turn a huge wait into a shorter one.
  FibonacciDelay huge{~std::uint64_t{0} - 1, ~std::uint64_t{0} - 1};
  (void)next_fibonacci_delay(huge);
  EXPECT_EQ(huge.next, ~std::uint64_t{0});
}

TEST(MoveWithRetry, JitterShortensAndRoundsUp) {
  EXPECT_EQ(random_unit_factor(0), 0.0);
  // The largest input must still give less than 1. Converting it to a double and dividing by 2^64
  // would round up to exactly 1.0.
  EXPECT_LT(random_unit_factor(~std::uint64_t{0}), 1.0);
  EXPECT_EQ(random_unit_factor(std::uint64_t{1} << 63), 0.5);
  struct Case {
    nanoseconds planned;
    double factor;
    nanoseconds expected;
  };
  // Fractions round up: half of 3 ns is 1.5 ns and becomes 2 ns. In the last row the whole seconds
  // and the remaining nanoseconds are rounded separately, so 1.5 s becomes 2 s and 0.5 ns becomes
  // 1 ns.
  const Case cases[] = {
      {milliseconds(55), 0.0, nanoseconds(0)},
      {milliseconds(55), 0.5, nanoseconds(27'500'000)},
      {nanoseconds(3), 0.5, nanoseconds(2)},
      {milliseconds(1), 1.0 - 0x1.0p-53, milliseconds(1)},
      {std::chrono::seconds(3) + nanoseconds(1), 0.5, std::chrono::seconds(2) + nanoseconds(1)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(jitter_delay(c.planned, c.factor), c.expected) << c.planned.count() << " x " << c.factor;
}

TEST(MoveWithRetry, PermissionDeniedIsTriedTenTimesMore) {
  FakeCalls fake;
  // One first attempt and ten retries use up all eleven errors. A twelfth attempt would find none
  // left and succeed.
  fake.errors.assign(11, EACCES);
  fake.random = std::uint64_t{1} << 63;  // a factor of one half
  const RetryOutcome outcome = rename_with_retry("/a", "/b", fake.calls());
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error().message(), "Permission denied (os error 13)");
  EXPECT_EQ(outcome.attempts, 11u);
  std::vector<nanoseconds> expected;
  nanoseconds total{0};
  // Ten waits lie between eleven attempts. They add up to 143 ms as planned and 71.5 ms when
  // halved, and each half is a whole number of nanoseconds, so rounding plays no part.
  for (const auto ms : {1, 1, 2, 3, 5, 8, 13, 21, 34, 55}) {
    expected.push_back(nanoseconds(milliseconds(ms)) / 2);
    total += expected.back();
  }
  EXPECT_EQ(fake.waits, expected);
  EXPECT_EQ(outcome.total_wait, total);
}

TEST(MoveWithRetry, WhichFailuresAreTriedAgain) {
  struct Case {
    const char* what;
    std::vector<int> errors;
    bool moved;
    std::size_t attempts;
  };
  // Only EACCES and EPERM are retried. Another error ends the loop even after a refusal: EPERM
  // then EXDEV gives two attempts and one wait.
  const Case cases[] = {
      {"at once", {}, true, 1},
      {"after three refusals", {EACCES, EPERM, EACCES}, true, 4},
      {"a missing source, never again", {ENOENT}, false, 1},
      {"a taken destination, never again", {EEXIST}, false, 1},
      {"a refusal, then another error", {EPERM, EXDEV}, false, 2},
  };
  for (const Case& c : cases) {
    FakeCalls fake;
    fake.errors = c.errors;
    const RetryOutcome outcome = rename_with_retry("/a", "/b", fake.calls());
    EXPECT_EQ(static_cast<bool>(outcome.result), c.moved) << c.what;
    EXPECT_EQ(outcome.attempts, c.attempts) << c.what;
    // Waits fall between attempts, so there is none after the last one, whether it succeeded or
    // failed.
    EXPECT_EQ(fake.waits.size(), c.attempts - 1) << c.what;
  }
}

TEST(MoveWithRetry, ErrorNamesTheOperationAndThePath) {
  FakeCalls fake;
  fake.errors = {ENOENT};
  const auto moved = move_with_retry("/srv/a", "/srv/b", fake.calls());
  ASSERT_FALSE(moved);
  // The operation names the destination, and the path in brackets is the source.
  EXPECT_EQ(display_file_operation_error(moved.error()),
            "Error encountered when renaming to /srv/b (path: /srv/a)");
  EXPECT_EQ(to_error(moved.error()).chain(),
            (std::vector<std::string>{"Error encountered when renaming to /srv/b (path: /srv/a)",
                                      "No such file or directory (os error 2)"}));
}

TEST(MoveWithRetry, RealFoldersMoveButNeverReplace) {
  const testing::TempDir dir;
  const fs::path from = dir.path() / "from";
  fs::create_directories(from / "bin");
  testing::write_file(from / "bin" / "tool", "x");
  ASSERT_TRUE(move_with_retry(from, dir.path() / "to"));
  EXPECT_EQ(testing::read_file(dir.path() / "to" / "bin" / "tool"), "x");
  EXPECT_FALSE(fs::exists(from));

  // The source is made again so that the refusal comes from the taken destination; a missing
  // source would give error 2 instead of 17.
  fs::create_directories(from);
  const auto refused = move_with_retry(from, dir.path() / "to");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().source.message(), "File exists (os error 17)");
  EXPECT_TRUE(fs::exists(dir.path() / "to" / "bin" / "tool"));
}

}  // namespace
}  // namespace quendal::remove
