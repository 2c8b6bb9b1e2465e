/*
 * Opens, reads, writes and compares real files in a temporary folder made anew for each test.
 * `File::open` is tried with its choices of access, creation and links, and must let through
 * regular files alone, without hanging on a FIFO or following a link it was told to refuse. The
 * later tests use an open file together with its path: whether the path still names that file, and
 * what kind of entry stands at a path. Errors are compared by their exact text, which tells the
 * system's own failures from the checks of `File::open`.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <quendal/common/platform/file.hpp>
#include <quendal/common/platform/fs.hpp>
#include <quendal/testing/files.hpp>

namespace quendal::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class FileTest : public ::testing::Test {
 protected:
  // The set-up is here and not in a constructor because ASSERT_TRUE returns from its function,
  // which a constructor does not allow.
  void SetUp() override {
    auto dir = TempDir::create_in(fs::temp_directory_path(), "file-test-");
    ASSERT_TRUE(dir) << dir.error().message();
    dir_.emplace(std::move(*dir));
  }

  fs::path path(const char* name) const { return dir_->path() / name; }

  // Optional because the folder is made only in SetUp; destroying it after the test deletes the
  // folder with what the test left in it.
  std::optional<TempDir> dir_;
};

TEST_F(FileTest, OpeningAMissingFileGivesTheSystemsText) {
  const auto file = File::open(path("missing"), Access::Read, Creation::MustExist);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "No such file or directory (os error 2)");
  EXPECT_EQ(file.error().kind(), ErrorKind::NotFound);
}

TEST_F(FileTest, CreatingKeepsAnExistingFileAsItIs) {
  // The stream is a temporary, closed at the end of the statement, so the content is in the file
  // before it is opened again.
  std::ofstream(path("kept")) << "old";
  auto file = File::open(path("kept"), Access::ReadWrite, Creation::CreateIfMissing);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->read_to_end().value(), "old");
  ASSERT_TRUE(File::open(path("new"), Access::ReadWrite, Creation::CreateIfMissing));
  EXPECT_TRUE(fs::is_regular_file(path("new")));
  EXPECT_EQ(fs::file_size(path("new")), 0u);
}

TEST_F(FileTest, IsClosedOnExec) {
  std::ofstream(path("f")) << "";
  const auto file = File::open(path("f"), Access::Read, Creation::MustExist);
  ASSERT_TRUE(file);
  // Without this flag a program started by exec would inherit the descriptor.
  EXPECT_NE(::fcntl(file->fd(), F_GETFD) & FD_CLOEXEC, 0);
  // Opened without blocking, then back to ordinary blocking reads and writes.
  EXPECT_EQ(::fcntl(file->fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(FileTest, OnlyARegularFileIsOpened) {
  // Each of these would hang a plain open or read (a FIFO without a writer) or never end (a device).
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // Links are followed by default, so the check must look at what was opened: here the device
  // behind the link.
  fs::create_symlink("/dev/zero", path("zero"));
  fs::create_symlink("fifo", path("fifo-link"));
  fs::create_directory(path("folder"));
  struct Case {
    const char* name;
    Access access;
    Creation creation;
    const char* message;
  };
  // A folder can be opened for reading, so the type check refuses it afterwards; opened for
  // writing, it is refused by the system itself, hence the other message in the last row.
  const Case cases[] = {
      {"fifo", Access::Read, Creation::MustExist, "not a regular file"},
      {"fifo", Access::ReadWrite, Creation::MustExist, "not a regular file"},
      {"fifo", Access::ReadWrite, Creation::CreateIfMissing, "not a regular file"},
      {"fifo-link", Access::ReadWrite, Creation::MustExist, "not a regular file"},
      {"zero", Access::Read, Creation::MustExist, "not a regular file"},
      {"zero", Access::ReadWrite, Creation::CreateIfMissing, "not a regular file"},
      {"folder", Access::Read, Creation::MustExist, "not a regular file"},
      {"folder", Access::ReadWrite, Creation::MustExist, "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    const auto file = File::open(path(c.name), c.access, c.creation);
    ASSERT_FALSE(file) << c.name;
    EXPECT_EQ(file.error().message(), c.message) << c.name;
    // Comparing with a string_view compares the characters; two `const char*` would be compared by
    // address. The kind is checked just for the refusals that `File::open` words itself.
    if (c.message == std::string_view("not a regular file")) {
      EXPECT_EQ(file.error().kind(), ErrorKind::InvalidInput) << c.name;
    }
  }
  EXPECT_TRUE(fs::is_fifo(path("fifo")));
}

TEST_F(FileTest, ALinkAtThePathIsRefusedWhenAsked) {
  std::ofstream(path("target")) << "kept";
  fs::create_directory(path("folder"));
  fs::create_symlink(path("target"), path("to-file"));
  fs::create_symlink(path("folder"), path("to-folder"));
  fs::create_symlink(path("missing"), path("dangling"));
  // Three links times two ways of creating: the answer must not depend on whether the target is a
  // file, a folder or missing.
  for (const char* name : {"to-file", "to-folder", "dangling"}) {
    for (const Creation creation : {Creation::MustExist, Creation::CreateIfMissing}) {
      SCOPED_TRACE(name);
      const auto file = File::open(path(name), Access::ReadWrite, creation, Links::Refuse);
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error().message(), "a symbolic link, not a regular file");
      EXPECT_EQ(file.error().kind(), ErrorKind::InvalidInput);
    }
  }
  // A dangling link is not created through, and links in the folders above are followed.
  EXPECT_FALSE(fs::exists(path("missing")));
  // Access was ReadWrite, so a followed link would have put this file at risk; its content is as
  // before.
  EXPECT_EQ(read_file(path("target")), "kept");
  fs::create_symlink(path("folder"), path("folder-link"));
  // Links::Refuse concerns the last part of the path: "folder-link" is a link on the way, and
  // "new" is created in the folder behind it.
  EXPECT_TRUE(
      File::open(path("folder-link") / "new", Access::ReadWrite, Creation::CreateIfMissing, Links::Refuse));
  EXPECT_TRUE(fs::is_regular_file(path("folder") / "new"));
  // A loop of links above the path is the system's own error.
  fs::create_symlink(path("loop"), path("loop"));
  // The loop is in the parent part, so the look-up never reaches "x" and the refusal text for
  // links does not apply.
  const auto looped = File::open(path("loop") / "x", Access::Read, Creation::MustExist, Links::Refuse);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().message(), "Too many levels of symbolic links (os error 40)");
}

TEST_F(FileTest, ReadsWritesSeeksAndTruncates) {
  auto file = File::open(path("f"), Access::ReadWrite, Creation::CreateIfMissing);
  ASSERT_TRUE(file);
  // The offset is followed through the test: after these 11 bytes it stands at 11, the seek to 6
  // leaves "world" to read, and cutting at 5 leaves "hello".
  ASSERT_TRUE(file->write_all("hello world"));
  EXPECT_EQ(file->status().value().size, 11u);
  EXPECT_EQ(file->seek(6, Whence::Start).value(), 6u);
  EXPECT_EQ(file->read_to_end().value(), "world");
  ASSERT_TRUE(file->truncate(5));
  // A seek of 0 from the end gives the length, 5 after the truncation.
  EXPECT_EQ(file->seek(0, Whence::End).value(), 5u);
  ASSERT_TRUE(file->seek(0, Whence::Start));
  // Smaller than the content, so the read fills it with "hel". It has no closing zero, which is
  // why the string below is built with a length.
  char buffer[3];
  EXPECT_EQ(file->read(buffer).value(), 3u);
  EXPECT_EQ(std::string(buffer, 3), "hel");
  ASSERT_TRUE(file->sync());
  ASSERT_TRUE(file->close());
  EXPECT_FALSE(file->is_open());
  EXPECT_EQ(read_file(path("f")), "hello");
}

TEST_F(FileTest, ReadOnlyFileRefusesWrites) {
  std::ofstream(path("f")) << "x";
  const auto file = File::open(path("f"), Access::Read, Creation::MustExist);
  ASSERT_TRUE(file);
  // The open succeeded, so the refusal comes from the write: the descriptor was not opened for
  // writing.
  const auto written = file->write_all("y");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "Bad file descriptor (os error 9)");
}

TEST_F(FileTest, TellsWhetherThePathStillNamesTheOpenFile) {
  std::ofstream(path("f")) << "old";
  const auto file = File::open(path("f"), Access::Read, Creation::MustExist);
  ASSERT_TRUE(file);
  EXPECT_TRUE(is_file_at(*file, path("f")).value());
  // "g" is written while the old "f" is still open, so it is a different file for certain: the
  // inode of an open file is not given out again.
  std::ofstream(path("g")) << "new";
  fs::rename(path("g"), path("f"));
  // The open file lives on without a name after the rename, and the path now names the file that
  // was "g".
  EXPECT_FALSE(is_file_at(*file, path("f")).value());
  fs::remove(path("f"));
  // A missing path is an answer, false, and not an error.
  EXPECT_FALSE(is_file_at(*file, path("f")).value());
  // A link to the open file names it only when links are followed.
  std::ofstream(path("f")) << "linked";
  fs::create_symlink(path("f"), path("f-link"));
  const auto linked = File::open(path("f"), Access::Read, Creation::MustExist);
  ASSERT_TRUE(linked);
  // The same link gives both answers: followed, it leads to the open file; not followed, it is an
  // entry of its own.
  EXPECT_TRUE(is_file_at(*linked, path("f-link")).value());
  EXPECT_FALSE(is_file_at(*linked, path("f-link"), Links::Refuse).value());
  EXPECT_TRUE(is_file_at(*linked, path("f"), Links::Refuse).value());
}

TEST_F(FileTest, TellsWhatIsAtAPath) {
  std::ofstream(path("file")) << "x";
  fs::create_directory(path("dir"));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_symlink("dir", path("dir-link"));
  fs::create_symlink("missing", path("dangling"));
  // One path with two expected kinds; they differ just where the entry is a link.
  struct Case {
    const char* name;
    EntryKind followed;
    EntryKind not_followed;
  };
  // "dangling" is None when followed, as nothing is at its end, but Link when not. "dir/missing"
  // shows that a missing entry in an existing folder is None too.
  const Case cases[] = {
      {"file", EntryKind::File, EntryKind::File},        {"dir", EntryKind::Directory, EntryKind::Directory},
      {"fifo", EntryKind::Other, EntryKind::Other},      {"dir-link", EntryKind::Directory, EntryKind::Link},
      {"dangling", EntryKind::None, EntryKind::Link},    {"missing", EntryKind::None, EntryKind::None},
      {"dir/missing", EntryKind::None, EntryKind::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entry_kind_at(path(c.name), Links::Follow), c.followed) << c.name;
    EXPECT_EQ(entry_kind_at(path(c.name), Links::Refuse), c.not_followed) << c.name;
  }
  // A file in place of a folder on the way is no missing entry, but the look-up's failure.
  const Result<EntryKind> below_file = entry_kind_at(path("file") / "x", Links::Refuse);
  // Same shape as "dir/missing" above, but the part before the name is a file, so the system gives
  // ENOTDIR instead of ENOENT.
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error().message(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace quendal::platform
