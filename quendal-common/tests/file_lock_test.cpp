/*
 * Exercises the shared and exclusive file locks from within a single process. The locks belong to
 * the open file description, so two handles of the same file conflict just as two processes would.
 * A test takes locks through its own handles and then asks, through a fresh handle, which lock
 * would stand in the way; asking takes no lock, so it can be repeated at any point.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <quendal/common/platform/file.hpp>
#include <quendal/common/platform/file_lock.hpp>
#include <quendal/common/platform/fs.hpp>

namespace quendal::platform {
namespace {

namespace fs = std::filesystem;

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = TempDir::create_in(fs::temp_directory_path(), "file-lock-test-");
    ASSERT_TRUE(dir) << dir.error().message();
    // Creating the folder can fail, so it happens here and not in a constructor; the optional
    // stays empty until then.
    dir_.emplace(std::move(*dir));
    path_ = dir_->path() / "locked";
    std::ofstream(path_) << "content";
  }

  File open(Access access) const {
    auto file = File::open(path_, access, Creation::MustExist);
    EXPECT_TRUE(file) << file.error().message();
    return std::move(*file);
  }

  // The lock type that another open file of the same file would meet at `start`, or F_UNLCK.
  short conflicting_lock(short wanted, off_t start = 0) const {
    // The probe must be a new open file: a lock never conflicts with the description that holds
    // it, so asking through the holder would report F_UNLCK.
    const File probe = open(Access::ReadWrite);
    // Zeroing matters for l_pid, which the F_OFD commands require to be 0.
    struct flock query {};
    query.l_type = wanted;
    query.l_whence = SEEK_SET;
    query.l_start = start;
    query.l_len = 1;
    // The kernel overwrites the query: l_type becomes F_UNLCK if the wanted lock could be placed,
    // or else the type of a lock that blocks it.
    EXPECT_EQ(::fcntl(probe.fd(), F_OFD_GETLK, &query), 0);
    return query.l_type;
  }

  std::optional<TempDir> dir_;
  fs::path path_;
};

TEST_F(FileLockTest, ExclusiveLockConflictsWithAnotherHandleOfThisProcess) {
  const File holder = open(Access::ReadWrite);
  ASSERT_TRUE(lock_exclusive(holder));
  EXPECT_EQ(conflicting_lock(F_RDLCK), F_WRLCK);
  EXPECT_EQ(conflicting_lock(F_WRLCK), F_WRLCK);
  // The range has no end: bytes far past the end of the file are covered too.
  EXPECT_EQ(conflicting_lock(F_RDLCK, off_t{1} << 40), F_WRLCK);
}

TEST_F(FileLockTest, SharedLocksCoexistAndKeepExclusiveOut) {
  const File first = open(Access::Read);
  const File second = open(Access::Read);
  ASSERT_TRUE(lock_shared(first));
  ASSERT_TRUE(lock_shared(second));
  EXPECT_EQ(conflicting_lock(F_RDLCK), F_UNLCK);
  EXPECT_EQ(conflicting_lock(F_WRLCK), F_RDLCK);
}

TEST_F(FileLockTest, SharedLockOnTheExclusiveHolderTurnsItShared) {
  const File holder = open(Access::ReadWrite);
  ASSERT_TRUE(lock_exclusive(holder));
  // Locking again through the same handle converts the lock instead of waiting for it.
  ASSERT_TRUE(lock_shared(holder));
  EXPECT_EQ(conflicting_lock(F_RDLCK), F_UNLCK);
  EXPECT_EQ(conflicting_lock(F_WRLCK), F_RDLCK);
}

TEST_F(FileLockTest, ClosingTheFileReleasesTheLock) {
  File holder = open(Access::ReadWrite);
  ASSERT_TRUE(lock_exclusive(holder));
  // Another descriptor of the same file closing does not release it (unlike process-owned locks).
  open(Access::ReadWrite).close().value();
  EXPECT_EQ(conflicting_lock(F_WRLCK), F_WRLCK);
  ASSERT_TRUE(holder.close());
  EXPECT_EQ(conflicting_lock(F_WRLCK), F_UNLCK);
}

TEST_F(FileLockTest, MovedFileKeepsItsLock) {
  File holder = open(Access::ReadWrite);
  ASSERT_TRUE(lock_exclusive(holder));
  // Ownership of the descriptor moves along. Were it closed on the way, the lock would be gone.
  const File owner = std::move(holder);
  EXPECT_FALSE(holder.is_open());
  EXPECT_EQ(conflicting_lock(F_WRLCK), F_WRLCK);
}

TEST_F(FileLockTest, ExclusiveLockNeedsWriteAccess) {
  const File reader = open(Access::Read);
  // The open succeeds and the refusal comes from the lock call: a write lock needs a descriptor
  // open for writing.
  const auto locked = lock_exclusive(reader);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(), "Bad file descriptor (os error 9)");
}

}  // namespace
}  // namespace quendal::platform
