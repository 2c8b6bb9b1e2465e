/*
 * Runs the operations of a DirHandle, the handle on one open folder, against a small tree with
 * each kind of entry the operations treat differently. The fixture builds the tree, opens the
 * handle last, and checks after each test that the file outside is still four bytes long. The
 * tests work by name below the handle, then look at the result by path with lstat, stat or
 * std::filesystem, so the handle is not its own witness. Links are the common thread: an operation
 * acts on the link itself or refuses it, and does not reach what it points to.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <quendal/common/platform/dir_tree.hpp>
#include <quendal/testing/files.hpp>
#include <quendal/testing/temp_dir.hpp>
#include <string>
#include <vector>

namespace quendal::platform {
namespace {

namespace fs = std::filesystem;

// Folds success and failure into one string, so a table can hold "ok" beside the exact text of an
// error and one comparison covers both.
std::string outcome(const Result<>& result) {
  return result ? "ok" : result.error().message();
}

// A folder `dir` holding a file, a folder with a file in it, an empty folder, a link to the file, a link
// to a folder outside and a dangling link; beside it `outside` with a file no call may change.
class DirTreeTest : public ::testing::Test {
 protected:
  // The handle is opened last, once the folder exists. The link texts are stored as given, so
  // "file" resolves from `dir`, and a link may be made to something that does not exist.
  DirTreeTest() {
    fs::create_directories(dir() / "full");
    fs::create_directories(dir() / "empty");
    fs::create_directories(outside());
    testing::write_file(dir() / "file", "file");
    testing::write_file(dir() / "full/inside", "inside");
    testing::write_file(outside() / "keep", "keep");
    fs::create_symlink("file", dir() / "link");
    fs::create_symlink(outside(), dir() / "out");
    // `outside()/new` is not made here: if it exists later, some call created a file through this
    // link.
    fs::create_symlink(outside() / "new", dir() / "dangling");
    handle_ = DirHandle::open(dir()).value();
  }
  // Runs after each test of the fixture: "keep" is four bytes, so a truncated, longer or missing
  // file shows up even in a test that does not look at it.
  ~DirTreeTest() override { EXPECT_EQ(fs::directory_entry(outside() / "keep").file_size(), 4u); }
  DirTreeTest(const DirTreeTest&) = delete;
  DirTreeTest& operator=(const DirTreeTest&) = delete;

  fs::path dir() const { return temp_.path() / "dir"; }
  fs::path outside() const { return temp_.path() / "outside"; }

  testing::TempDir temp_;
  // Declared after `temp_`, so it is destroyed first and the folder is no longer held open when
  // the temporary folder is deleted.
  DirHandle handle_;
};

TEST_F(DirTreeTest, OpeningAFolderNeverFollowsALink) {
  const std::pair<const char*, const char*> cases[] = {
      {"full", "ok"},
      {"out", "Not a directory (os error 20)"},
      {"link", "Not a directory (os error 20)"},
      {"file", "Not a directory (os error 20)"},
      {"missing", "No such file or directory (os error 2)"},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    const Result<DirHandle> opened = handle_.open_directory(name);
    EXPECT_EQ(opened ? "ok" : opened.error().message(), expected);
  }
  // The opened handle is itself a starting point for names: "inside" is looked up in `full`, not
  // in `dir`.
  const DirHandle full = handle_.open_directory("full").value();
  EXPECT_EQ(full.kind_of("inside").value(), EntryKind::File);
}

TEST_F(DirTreeTest, NothingIsCreatedWhereANameIsTakenNotEvenThroughADanglingLink) {
  const std::string exists = "File exists (os error 17)";
  // The makers have different parameters and results; wrapping them in one signature lets 4 makers
  // meet 5 taken names, 20 checks in all.
  const std::pair<const char*, std::function<Result<>(const std::string&)>> makers[] = {
      {"a file",
       [&](const std::string& name) -> Result<> {
         // QTRY returns the error early; on success the new file is dropped, which turns a
         // Result<File> into a plain Result<>.
         QTRY(handle_.create_file(name, 0644));
         return {};
       }},
      {"a folder", [&](const std::string& name) { return handle_.make_directory(name, 0755); }},
      {"a link", [&](const std::string& name) { return handle_.make_symlink(name, "file"); }},
      {"a hard link", [&](const std::string& name) { return handle_.make_hard_link(name, handle_, "file"); }},
  };
  for (const auto& [what, make] : makers) {
    for (const char* name : {"file", "empty", "link", "dangling", "out"}) {
      SCOPED_TRACE(std::string(what) + " at " + name);
      EXPECT_EQ(outcome(make(name)), exists);
    }
  }
  // `fs::exists` follows links, but this asks for the target's own path, so it sees a file made
  // through "dangling".
  EXPECT_FALSE(fs::exists(outside() / "new"));
  EXPECT_EQ(handle_.kind_of("dangling").value(), EntryKind::Link);
}

TEST_F(DirTreeTest, RemovingTakesFilesLinksAndEmptyFoldersButNoFullOne) {
  const std::pair<const char*, const char*> cases[] = {
      {"file", "ok"},
      {"link", "ok"},
      {"out", "ok"},
      {"empty", "ok"},
      {"full", "Directory not empty (os error 39)"},
      {"missing", "No such file or directory (os error 2)"},
  };
  // The order matters: "file" goes first, so "link" already dangles when its turn comes and must
  // still be removable.
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome(handle_.remove(name)), expected);
  }
  EXPECT_EQ(handle_.kind_of("full").value(), EntryKind::Directory);
  EXPECT_EQ(handle_.kind_of("out").value(), EntryKind::None);
  EXPECT_EQ(testing::read_file(outside() / "keep"), "keep");
}

TEST_F(DirTreeTest, AHardLinkToALinkIsThatLinkAndItsTimesAreItsOwn) {
  // "out" is a symbolic link to a folder. A hard link that followed it would have to link a
  // folder, which the system refuses.
  ASSERT_EQ(outcome(handle_.make_hard_link("again", handle_, "out")), "ok");
  struct stat link {};
  struct stat again {};
  // lstat is needed to see the links' own inodes; stat would give that of `outside` for both
  // names.
  ASSERT_EQ(::lstat((dir() / "out").c_str(), &link), 0);
  ASSERT_EQ(::lstat((dir() / "again").c_str(), &again), 0);
  EXPECT_EQ(link.st_ino, again.st_ino);

  struct stat before {};
  ASSERT_EQ(::stat(outside().c_str(), &before), 0);
  // The times are set through "again" and read back through "out": both names share one inode, so
  // the change must show there.
  ASSERT_EQ(outcome(handle_.set_times_of("again", std::nullopt, FileTime{1700000000, 5})), "ok");
  struct stat after {};
  ASSERT_EQ(::lstat((dir() / "out").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(after.st_mtim.tv_nsec, 5);
  // stat follows the link here, so this is the time of the folder it points to, which must be the
  // one noted before.
  ASSERT_EQ(::stat(outside().c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

TEST_F(DirTreeTest, FilesGetTheirModesAndTimesWhateverTheUmask) {
  const unsigned mask = current_umask();
  // A second reading gives the same mask only if the first one put it back.
  EXPECT_EQ(current_umask(), mask);
  // Under this mask a creation with 0754 alone would end as 0754 & ~077 = 0700, so the 0754 found
  // below needs set_file_mode.
  const mode_t old = ::umask(077);
  EXPECT_EQ(current_umask(), 077u);
  {
    File created = handle_.create_file("new", 0754).value();
    // The announced size is 1 MiB but three bytes are written; the size of 3 checked below shows
    // that the announcement does not lengthen the file.
    expect_file_size(created, 1 << 20);
    ASSERT_TRUE(created.write_all("new"));
    ASSERT_TRUE(set_file_mode(created, 0754));
    // Set after the writing, since a write would move the modification time again.
    ASSERT_TRUE(set_file_times(created, FileTime{1600000000, 0}, FileTime{1700000000, 7}));
    ASSERT_TRUE(created.close());
  }
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((dir() / "new").c_str(), &st), 0);
  // The mask 07777 drops the file type, which st_mode holds as well.
  EXPECT_EQ(st.st_mode & 07777, 0754u);
  EXPECT_EQ(st.st_size, 3);
  EXPECT_EQ(st.st_atim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 7);

  // Emptied for new data, and refused through a link.
  File emptied = handle_.open_file_emptied("new").value();
  EXPECT_EQ(emptied.status().value().size, 0u);
  const Result<File> through_link = handle_.open_file_emptied("link");
  EXPECT_EQ(through_link ? "ok" : through_link.error().message(),
            "Too many levels of symbolic links (os error 40)");
  // The refusal came before any truncation: the link's target keeps its content.
  EXPECT_EQ(testing::read_file(dir() / "file"), "file");
}

TEST_F(DirTreeTest, AFolderGetsItsModeAndTimes) {
  const DirHandle empty = handle_.open_directory("empty").value();
  // The handle is that of the folder itself, so no name is passed and the path is not looked up
  // again.
  ASSERT_EQ(outcome(empty.set_mode_and_times(0701, std::nullopt, FileTime{1700000000, 0})), "ok");
  struct stat st {};
  ASSERT_EQ(::stat((dir() / "empty").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0701u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
}

}  // namespace
}  // namespace quendal::platform
