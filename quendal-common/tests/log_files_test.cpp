/*
 * Checks on the real file system how log directories and append-only log files are created, with
 * permissions and system error texts compared exactly. Each test works in its own temporary
 * directory, and those that expect default permissions first fix the umask, since it shapes the
 * mode of whatever is created afterwards. Directories are covered first, then files, each from the
 * normal case through existing entries to failures. The expected messages carry Linux error
 * numbers, and the descriptor check reads /proc.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <quendal/common/platform/log_files.hpp>
#include <quendal/testing/files.hpp>
#include <quendal/testing/temp_dir.hpp>

namespace quendal {
namespace {

namespace fs = std::filesystem;
using platform::create_private_dirs_below;
using platform::File;
using platform::open_append_file;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The mask drops the file type bits and keeps the permissions with the setuid, setgid and sticky
// bits. Links are followed, so the mode is that of the target.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A known umask for the test, so that the default permissions are fixed.
class FixedUmask {
 public:
  // umask() sets the new mask and returns the previous one, which the destructor puts back. The
  // mask belongs to the whole process, so it must not leak into later tests.
  FixedUmask() : old_(::umask(022)) {}
  ~FixedUmask() { ::umask(old_); }
  FixedUmask(const FixedUmask&) = delete;
  FixedUmask& operator=(const FixedUmask&) = delete;

 private:
  mode_t old_;
};

// The descriptor flags of the one descriptor of this process that has `path` open, or -1.
int descriptor_flags_of(const fs::path& path) {
  // Each entry here is a link named after a descriptor number and pointing at the open file. The
  // comparison is textual, so `path` must be spelled as the kernel resolves it.
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // With an error code, a link that cannot be read gives an empty path, which does not match,
    // instead of an exception.
    if (fs::read_symlink(entry.path(), ec) == path)
      return ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
  }
  return -1;
}

TEST(PrivateDirs, NewDirectoriesBelowTheHomeAreOwnerOnly) {
  const FixedUmask umask;
  const TempDir tmp;
  const fs::path home = tmp.path() / "a" / "home";
  ASSERT_TRUE(create_private_dirs_below(home, fs::path("logs") / "sub" / "dir").has_value());
  // The home and its missing parents get the default 0777 & ~022 = 0755; only what lies below the
  // home is closed to others.
  const std::pair<fs::path, mode_t> modes[] = {
      {tmp.path() / "a", 0755},
      {home, 0755},
      {home / "logs", 0700},
      {home / "logs" / "sub", 0700},
      {home / "logs" / "sub" / "dir", 0700},
  };
  for (const auto& [dir, mode] : modes) {
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
    EXPECT_EQ(mode_of(dir), mode) << dir;
  }
}

TEST(PrivateDirs, ExistingDirectoriesKeepTheirMode) {
  const FixedUmask umask;
  const TempDir tmp;
  fs::create_directories(tmp.path() / "logs");
  ::chmod((tmp.path() / "logs").c_str(), 0750);
  ASSERT_TRUE(create_private_dirs_below(tmp.path(), "logs").has_value());
  // The second call finds the directory already there and must succeed just the same, still
  // without touching 0750.
  ASSERT_TRUE(create_private_dirs_below(tmp.path(), "logs").has_value());
  EXPECT_EQ(mode_of(tmp.path() / "logs"), 0750u);
}

TEST(PrivateDirs, SomethingInTheWay) {
  const TempDir tmp;
  write_file(tmp.path() / "file", "");
  ASSERT_EQ(::symlink("file", (tmp.path() / "link").c_str()), 0);
  // A bare mkdir on an existing file reports "File exists", so the message expected for the third
  // case depends on looking at what is in the way.
  const std::pair<fs::path, fs::path> cases[] = {
      {tmp.path() / "file", "logs"},           // the home is a file
      {tmp.path() / "file" / "home", "logs"},  // a parent of the home is a file
      {tmp.path(), "file"},                    // a directory below the home is a file
      {tmp.path(), fs::path("file") / "sub"},  // a parent below the home is a file
      {tmp.path(), fs::path("link") / "sub"},  // a link to a file
  };
  for (const auto& [home, below] : cases) {
    const Result<> made = create_private_dirs_below(home, below);
    ASSERT_FALSE(made.has_value()) << home << " " << below;
    EXPECT_EQ(made.error().message(), "Not a directory (os error 20)") << home << " " << below;
  }
}

TEST(PrivateDirs, RefusedByTheSystem) {
  const TempDir tmp;
  fs::create_directories(tmp.path() / "locked");
  ::chmod((tmp.path() / "locked").c_str(), 0500);
  struct Case {
    fs::path home;
    fs::path below;
    std::string error;
  };
  // 300 characters exceed the usual limit of 255 bytes for one name, both below the home and in
  // the home itself.
  std::vector<Case> cases = {
      {tmp.path(), fs::path("logs") / std::string(300, 'x'), "File name too long (os error 36)"},
      {tmp.path() / std::string(300, 'x'), "logs", "File name too long (os error 36)"},
  };
  // The superuser may write anywhere.
  if (::geteuid() != 0) {
    cases.push_back({tmp.path() / "locked", "logs", "Permission denied (os error 13)"});
    cases.push_back({tmp.path() / "locked" / "home", "logs", "Permission denied (os error 13)"});
  }
  for (const Case& c : cases) {
    const Result<> made = create_private_dirs_below(c.home, c.below);
    ASSERT_FALSE(made.has_value()) << c.home << " " << c.below;
    EXPECT_EQ(made.error().message(), c.error) << c.home << " " << c.below;
  }
}

TEST(AppendFile, NewFileIsOwnerOnlyAndCloseOnExec) {
  const FixedUmask umask;
  const TempDir tmp;
  const fs::path path = tmp.path() / "run.txt";
  Result<File> file = open_append_file(path);
  ASSERT_TRUE(file.has_value());
  // The default for a new file would be 0666 & ~022 = 0644, so 0600 shows that the mode was asked
  // for explicitly.
  EXPECT_EQ(mode_of(path), 0600u);
  // The file must still be open at this point, or no descriptor would be found.
  const int flags = descriptor_flags_of(path);
  ASSERT_NE(flags, -1);
  EXPECT_NE(flags & FD_CLOEXEC, 0);
}

TEST(AppendFile, AppendsAndNeverTruncates) {
  const TempDir tmp;
  const fs::path path = tmp.path() / "run.txt";
  write_file(path, "earlier run\n");
  ::chmod(path.c_str(), 0640);
  {
    Result<File> file = open_append_file(path);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write_all("first\n").has_value());
    // The line is readable while the file is still open, so a written line does not wait for the
    // close.
    EXPECT_EQ(read_file(path), "earlier run\nfirst\n");
    // A writer that replaced the content meanwhile does not make this one write over it.
    write_file(path, "replaced\n");
    // After 12 + 6 bytes a remembered position would be 18, but the file now holds only 9. Append
    // mode finds the end anew at each write, so the line lands at 9 without a gap.
    ASSERT_TRUE(file->write_all("second\n").has_value());
  }
  EXPECT_EQ(read_file(path), "replaced\nsecond\n");
  EXPECT_EQ(mode_of(path), 0640u);

  Result<File> again = open_append_file(path);
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE(again->write_all("third\n").has_value());
  EXPECT_EQ(read_file(path), "replaced\nsecond\nthird\n");
}

TEST(AppendFile, Failures) {
  const TempDir tmp;
  // Opening creates the file but not its parent directory, which has to exist beforehand.
  const Result<File> missing = open_append_file(tmp.path() / "no" / "run.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

  const Result<File> directory = open_append_file(tmp.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().message(), "Is a directory (os error 21)");

  // This device opens normally and fails every write for lack of space, so the error has to come
  // out of write_all.
  Result<File> full = open_append_file("/dev/full");
  ASSERT_TRUE(full.has_value());
  const Result<> written = full->write_all("line\n");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "No space left on device (os error 28)");
}

}  // namespace
}  // namespace quendal
