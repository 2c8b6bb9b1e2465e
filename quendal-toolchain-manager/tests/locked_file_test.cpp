/*
 * These tests pin down how the locked-file open functions behave when a file is missing, free,
 * held by someone else, or swapped while a caller waits for its lock. The contention tests share
 * one sequence: take a lock, start a competitor, wait until its request shows up as blocked,
 * change the file or path, close the holder, then check what the competitor got. Waiting for the
 * blocked state first is what makes the order certain without sleeps. Competitors report back as
 * strings, so success, file content and error text can be compared in the same way.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <quendal/common/platform/fs.hpp>
#include <quendal/testing/child_process.hpp>
#include <quendal/testing/files.hpp>
#include <quendal/testing/locks.hpp>
#include <quendal/toolchain_manager/locked_file/locked_file.hpp>
#include <thread>

namespace quendal::locked_file {
namespace {

namespace fs = std::filesystem;
using platform::File;
using testing::lock_key_of;
using testing::OtherRun;
using testing::read_file;
using testing::wait_until_blocked;

std::string describe(const LockResult<File>& result) {
  return result ? std::string("ok") : display_lock_file_error(result.error());
}

class FileLockTest : public ::testing::Test {
 protected:
  // Skips where blocked requests can't be observed, since the contention tests depend on seeing
  // them. Only the directory is created here; path_ names a file that doesn't exist until a test
  // writes it.
  void SetUp() override {
    if (!fs::exists("/proc/locks"))
      GTEST_SKIP() << "no /proc/locks to see a waiting lock request";
    auto dir = platform::TempDir::create_in(fs::temp_directory_path(), "lock-test-");
    ASSERT_TRUE(dir) << dir.error().message();
    dir_.emplace(std::move(*dir));
    path_ = dir_->path() / "toolchains.json";
  }

  void write_file(const std::string& content) const { testing::write_file(path_, content); }

  // Optional because creating the directory can fail; it is filled only once SetUp has checked the
  // result.
  std::optional<platform::TempDir> dir_;
  fs::path path_;
};

TEST_F(FileLockTest, MessagesOfTheThreeKinds) {
  struct Case {
    LockFileError::Kind kind;
    const char* expected;
  };
  const Case cases[] = {
      {LockFileError::Kind::Open, "Failed to open file: Permission denied (os error 13)"},
      {LockFileError::Kind::Create, "Failed to create file: Permission denied (os error 13)"},
      {LockFileError::Kind::Lock, "Failed to lock file: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    const LockFileError error{c.kind, Error::from_errno(EACCES)};
    EXPECT_EQ(display_lock_file_error(error), c.expected);
    const Error converted = to_error(error);
    EXPECT_EQ(converted.message(), c.expected);
    // The operating system's reason is folded into the message rather than kept as a cause, so it
    // isn't printed twice. The kind still survives the conversion, so callers can branch on it.
    EXPECT_EQ(converted.cause(), nullptr);
    EXPECT_EQ(converted.kind(), ErrorKind::PermissionDenied);
  }
}

TEST_F(FileLockTest, MissingFileCannotBeOpened) {
  for (const auto& result : {open_locked_existing(path_), open_shared_locked(path_)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, LockFileError::Kind::Open);
    EXPECT_EQ(display_lock_file_error(result.error()),
              "Failed to open file: No such file or directory (os error 2)");
  }
  // Neither the exclusive nor the shared open may leave an empty file behind when it fails.
  EXPECT_FALSE(fs::exists(path_));
  const auto converted = to_result(open_locked_existing(path_));
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error().chain(),
            std::vector<std::string>{"Failed to open file: No such file or directory (os error 2)"});
  EXPECT_EQ(converted.error().kind(), ErrorKind::NotFound);
}

TEST_F(FileLockTest, FilesComeBackReadyToUse) {
  write_file("content");
  auto existing = open_locked_existing(path_);
  ASSERT_TRUE(existing);
  EXPECT_EQ(existing->read_to_end().value(), "content");
  // Reading to the end leaves the offset after "content", so this write appends and gives "content
  // more" instead of overwriting the start.
  ASSERT_TRUE(existing->write_all(" more"));
  existing->close().value();
  EXPECT_EQ(read_file(path_), "content more");

  auto shared = open_shared_locked(path_);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->read_to_end().value(), "content more");
  // A handle from the shared open can be read but must refuse writes.
  EXPECT_FALSE(shared->write_all("x"));
}

TEST_F(FileLockTest, ExclusiveLockMakesAnotherRunWait) {
  write_file("first:");
  auto held = open_locked_existing(path_);
  ASSERT_TRUE(held);
  OtherRun other([&] {
    auto file = open_locked_existing(path_);
    if (!file)
      return describe(file);
    auto seen = file->read_to_end();
    return seen ? *seen : seen.error().message();
  });
  ASSERT_TRUE(wait_until_blocked(lock_key_of(path_)));
  // Written while the other run waits; it must see this once it gets the lock.
  ASSERT_TRUE(held->seek(0, platform::Whence::End));
  ASSERT_TRUE(held->write_all("written before release"));
  held->close().value();
  EXPECT_EQ(other.finish(), "first:written before release");
}

TEST_F(FileLockTest, SharedLocksCoexistWhileAnExclusiveOneWaits) {
  write_file("archive");
  auto reader = open_shared_locked(path_);
  ASSERT_TRUE(reader);
  // A second run unpacking the same archive gets its shared lock at once.
  OtherRun second_reader([&] { return describe(open_shared_locked(path_)); });
  // The first reader still holds its lock here, so "ok" means the second one was granted beside
  // it.
  EXPECT_EQ(second_reader.finish(), "ok");

  OtherRun downloader([&] { return describe(open_locked_existing(path_)); });
  ASSERT_TRUE(wait_until_blocked(lock_key_of(path_)));
  // A waiting exclusive request must not hold up new shared locks. Both readers have to close
  // before the downloader can proceed.
  auto another_reader = open_shared_locked(path_);
  ASSERT_TRUE(another_reader);
  reader->close().value();
  another_reader->close().value();
  EXPECT_EQ(downloader.finish(), "ok");
}

// The lock must belong to the open handle, not to the process. With per-process record locks the
// second open would succeed at once and two threads could both believe they own the file.
TEST_F(FileLockTest, SecondHandleInThisProcessConflicts) {
  write_file("x");
  auto held = open_locked_existing(path_);
  ASSERT_TRUE(held);
  std::atomic<bool> granted = false;
  std::thread waiter([&] {
    auto second = open_locked_existing(path_);
    granted = second.has_value();
  });
  ASSERT_TRUE(wait_until_blocked(lock_key_of(path_)));
  EXPECT_FALSE(granted);
  held->close().value();
  waiter.join();
  EXPECT_TRUE(granted);
}

TEST_F(FileLockTest, RefusingLinksLocksOnlyTheFileAtThePath) {
  const fs::path outside = dir_->path() / "outside";
  testing::write_file(outside, "outside");
  fs::create_symlink(outside, dir_->path() / "link");
  // The link's target exists and is a regular file, so the refusal can only come from the link
  // itself.
  EXPECT_EQ(describe(open_locked_existing_refusing_links(dir_->path() / "link")),
            "Failed to open file: a symbolic link, not a regular file");

  // A link that took the file's place while the lock was awaited is refused too.
  write_file("old");
  auto held = open_locked_existing(path_);
  ASSERT_TRUE(held);
  OtherRun other([&] {
    auto file = open_locked_existing_refusing_links(path_);
    return file ? std::string("opened") : describe(file);
  });
  ASSERT_TRUE(wait_until_blocked(lock_key_of(path_)));
  // The held handle keeps the removed file alive, so the waiter is granted a lock on a file the
  // path no longer names. A link check made only before waiting would miss the swap.
  fs::remove(path_);
  fs::create_symlink(outside, path_);
  held->close().value();
  EXPECT_EQ(other.finish(), "Failed to open file: a symbolic link, not a regular file");
  EXPECT_EQ(read_file(outside), "outside");
}

TEST_F(FileLockTest, ARunThatWaitedOnAReplacedFileOpensTheNewOne) {
  struct Case {
    const char* name;
    std::function<std::string(const fs::path&)> other;
    const char* sent;
    const char* left_at_path;
  };
  // Turns each open function into a competitor that returns the content it read or the error text.
  // The function is captured by value because the returned closure outlives this call.
  const auto read_with = [](auto open) {
    return [open](const fs::path& p) {
      auto file = open(p);
      if (!file)
        return describe(file);
      auto seen = file->read_to_end();
      return seen ? *seen : seen.error().message();
    };
  };
  const Case cases[] = {
      {"open_locked_existing", read_with(open_locked_existing), "new", "new"},
      {"open_locked_existing_refusing_links", read_with(open_locked_existing_refusing_links), "new", "new"},
      {"open_shared_locked", read_with(open_shared_locked), "new", "new"},
  };
  for (const auto& c : cases) {
    write_file("old");
    // Taken while the path still names the old file, which is the one the competitor will block
    // on.
    const std::string old_key = lock_key_of(path_);
    auto held = open_locked_existing(path_);
    ASSERT_TRUE(held);
    OtherRun other([&] { return c.other(path_); });
    ASSERT_TRUE(wait_until_blocked(old_key)) << c.name;
    // The holder saves by renaming a new file over the old one, then lets go of the old one.
    ASSERT_TRUE(platform::atomic_replace_file(path_, "new"));
    held->close().value();
    // The lock granted first is on the replaced file, which still contains "old". Getting "new"
    // shows that the competitor noticed the path had moved on and opened the current file.
    EXPECT_EQ(other.finish(), c.sent) << c.name;
    EXPECT_EQ(read_file(path_), c.left_at_path) << c.name;
  }
}

}  // namespace
}  // namespace quendal::locked_file
