#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <quendal/common/platform/fs.hpp>
#include <quendal/testing/child_process.hpp>
#include <quendal/testing/files.hpp>
#include <set>

namespace quendal::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

std::string joined_chain(const Error& error) {
  std::string out;
  for (const auto& message : error.chain())
    out += (out.empty() ? "" : " / ") + message;
  return out;
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = TempDir::create_in(fs::temp_directory_path(), "fs-test-");
    ASSERT_TRUE(dir) << dir.error().message();
    dir_.emplace(std::move(*dir));
  }

  fs::path path(const char* name) const { return dir_->path() / name; }

  std::optional<TempDir> dir_;
};

TEST_F(FsTest, AtomicReplaceWritesTheWholeNewContent) {
  std::ofstream(path("store.json")) << "old content";
  ASSERT_TRUE(atomic_replace_file(path("store.json"), "new"));
  EXPECT_EQ(read_file(path("store.json")), "new");
  ASSERT_TRUE(atomic_replace_file(path("fresh.json"), "made"));
  EXPECT_EQ(read_file(path("fresh.json")), "made");
  EXPECT_EQ(fs::status(path("fresh.json")).permissions(), static_cast<fs::perms>(0644 & ~current_umask()));
  EXPECT_EQ(names_in(dir_->path()), (std::set<std::string>{"fresh.json", "store.json"}));
}

TEST_F(FsTest, AtomicReplaceReplacesTheFileOthersHaveOpen) {
  std::ofstream(path("f")) << "old";
  std::ifstream reader(path("f"));
  ASSERT_TRUE(atomic_replace_file(path("f"), "new"));
  // A reader of the old file still sees it whole; the path names the new one.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "old");
  EXPECT_EQ(read_file(path("f")), "new");
}

TEST_F(FsTest, FailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
  std::ofstream(path("f")) << "old content";
  const testing::ForkedOutcome child = testing::run_forked([&] {
    // The write fails with EFBIG after 4 KiB instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto replaced = atomic_replace_file(path("f"), std::string(1 << 20, 'x'));
    return replaced ? std::string("replaced") : joined_chain(replaced.error());
  });
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(child.output.rfind("Failed to write temporary file " + dir_->path().string() + "/.f.tmp", 0), 0u)
      << child.output;
  EXPECT_TRUE(child.output.ends_with(" / File too large (os error 27)")) << child.output;
  EXPECT_EQ(read_file(path("f")), "old content");
  EXPECT_EQ(names_in(dir_->path()), (std::set<std::string>{"f"}));
}

TEST_F(FsTest, ProcessKilledMidWriteLeavesTheOldFileWhole) {
  std::ofstream(path("f")) << "old content";
  const testing::ForkedOutcome child = testing::run_forked([&] {
    // Exceeding the limit kills the process with SIGXFSZ in the middle of the write.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)atomic_replace_file(path("f"), std::string(1 << 20, 'x'));
    return std::string("survived");
  });
  ASSERT_TRUE(WIFSIGNALED(child.status));
  EXPECT_EQ(WTERMSIG(child.status), SIGXFSZ);
  EXPECT_EQ(read_file(path("f")), "old content");
}

TEST_F(FsTest, AtomicReplaceInAMissingFolderFails) {
  const auto replaced = atomic_replace_file(path("no-such-folder") / "f", "x");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message().rfind(
                "Failed to create temporary file " + path("no-such-folder").string(), 0),
            0u);
  EXPECT_EQ(replaced.error().cause()->message(), "No such file or directory (os error 2)");
}

TEST_F(FsTest, RenameNoReplaceMovesOnlyOntoNothing) {
  fs::create_directory(path("unpacked"));
  std::ofstream(path("unpacked") / "manifest.json") << "m";
  ASSERT_TRUE(rename_noreplace(path("unpacked"), path("toolchain")));
  EXPECT_EQ(read_file(path("toolchain") / "manifest.json"), "m");

  fs::create_directory(path("second"));
  fs::create_directory(path("empty"));
  std::ofstream(path("file")) << "f";
  for (const char* target : {"toolchain", "empty", "file"}) {
    const auto moved = rename_noreplace(path("second"), path(target));
    ASSERT_FALSE(moved) << target;
    EXPECT_EQ(moved.error().message(), "File exists (os error 17)");
    EXPECT_EQ(moved.error().kind(), ErrorKind::AlreadyExists);
  }
  EXPECT_TRUE(fs::is_directory(path("second")));
  EXPECT_EQ(read_file(path("toolchain") / "manifest.json"), "m");
  EXPECT_EQ(read_file(path("file")), "f");
}

TEST_F(FsTest, PlainRenameReplacesAFile) {
  std::ofstream(path("a")) << "a";
  std::ofstream(path("b")) << "b";
  ASSERT_TRUE(rename_replacing(path("a"), path("b")));
  EXPECT_EQ(read_file(path("b")), "a");
  const auto missing = rename_replacing(path("a"), path("b"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

TEST_F(FsTest, CanonicalPathResolvesLinksAndDots) {
  fs::create_directories(path("real") / "sub");
  fs::create_directory_symlink(path("real"), path("link"));
  const fs::path expected = fs::canonical(dir_->path()) / "real" / "sub";
  EXPECT_EQ(canonical_path(path("link") / "sub" / ".." / "sub" / ".").value(), expected);
  const auto missing = canonical_path(path("nothing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

TEST_F(FsTest, RemoveTreeNeverFollowsLinks) {
  fs::create_directories(path("outside") / "keep");
  std::ofstream(path("outside") / "keep" / "file") << "precious";
  std::ofstream(path("outside") / "single") << "precious";
  fs::create_directories(path("tree") / "a" / "b");
  std::ofstream(path("tree") / "a" / "b" / "file") << "x";
  fs::create_directory_symlink(path("outside"), path("tree") / "a" / "dir-link");
  fs::create_symlink(path("outside") / "single", path("tree") / "file-link");
  fs::create_symlink(path("nowhere"), path("tree") / "dangling");
  ASSERT_TRUE(remove_tree(path("tree")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("tree"))));
  EXPECT_EQ(read_file(path("outside") / "keep" / "file"), "precious");
  EXPECT_EQ(read_file(path("outside") / "single"), "precious");
}

TEST_F(FsTest, RemoveTreeOfALinkRemovesOnlyTheLink) {
  fs::create_directory(path("target"));
  std::ofstream(path("target") / "file") << "precious";
  fs::create_directory_symlink(path("target"), path("link"));
  ASSERT_TRUE(remove_tree(path("link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("link"))));
  EXPECT_EQ(read_file(path("target") / "file"), "precious");
}

TEST_F(FsTest, RemoveTreeOfNothingFails) {
  const auto removed = remove_tree(path("missing"));
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().chain(), (std::vector<std::string>{"Failed to remove " + path("missing").string(),
                                                               "No such file or directory (os error 2)"}));
}

TEST_F(FsTest, TempDirHasAFreshNameWithThePrefix) {
  auto first = TempDir::create_in(dir_->path());
  auto second = TempDir::create_in(dir_->path());
  ASSERT_TRUE(first && second);
  for (const TempDir* t : {&*first, &*second}) {
    EXPECT_EQ(t->path().parent_path(), dir_->path());
    const std::string name = t->path().filename().string();
    ASSERT_EQ(name.size(), 10u) << name;
    EXPECT_EQ(name.substr(0, 4), ".tmp");
    for (const char c : name.substr(4))
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) != 0) << name;
    EXPECT_TRUE(fs::is_directory(t->path()));
    EXPECT_EQ(fs::status(t->path()).permissions(), static_cast<fs::perms>(0777 & ~current_umask()));
  }
  EXPECT_NE(first->path(), second->path());
  const auto private_dir = TempDir::create_in(dir_->path(), ".tmp", 0700);
  ASSERT_TRUE(private_dir);
  EXPECT_EQ(fs::status(private_dir->path()).permissions(), static_cast<fs::perms>(0700 & ~current_umask()));
}

TEST_F(FsTest, TempDirIsDeletedWithItsContentsWhenDropped) {
  fs::path made;
  {
    auto temp = TempDir::create_in(dir_->path());
    ASSERT_TRUE(temp);
    made = temp->path();
    fs::create_directories(made / "x" / "y");
    std::ofstream(made / "x" / "y" / "file") << "x";
    const TempDir owner = std::move(*temp);
  }
  EXPECT_FALSE(fs::exists(made));
}

TEST_F(FsTest, TempDirCleanupLeavesLinkTargetsOutsideAlone) {
  fs::create_directory(path("outside"));
  std::ofstream(path("outside") / "file") << "precious";
  fs::path made;
  {
    auto temp = TempDir::create_in(dir_->path());
    ASSERT_TRUE(temp);
    made = temp->path();
    fs::create_directory_symlink(path("outside"), made / "dir-link");
    fs::create_symlink(path("outside") / "file", made / "file-link");
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_EQ(read_file(path("outside") / "file"), "precious");
}

TEST_F(FsTest, TempDirTakenOverIsKept) {
  fs::path kept;
  {
    auto temp = TempDir::create_in(dir_->path(), "keep-");
    ASSERT_TRUE(temp);
    kept = std::move(*temp).into_path();
  }
  EXPECT_TRUE(fs::is_directory(kept));
  EXPECT_EQ(kept.filename().string().substr(0, 5), "keep-");
}

TEST_F(FsTest, TempDirCloseReportsAFailedDeletion) {
  auto temp = TempDir::create_in(dir_->path());
  ASSERT_TRUE(temp);
  const fs::path made = temp->path();
  ASSERT_TRUE(TempDir(std::move(*temp)).close());
  EXPECT_FALSE(fs::exists(made));

  auto gone = TempDir::create_in(dir_->path());
  ASSERT_TRUE(gone);
  fs::remove(gone->path());
  const auto closed = std::move(*gone).close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().cause()->message(), "No such file or directory (os error 2)");
}

TEST_F(FsTest, TempDirInAMissingParentFails) {
  const auto temp = TempDir::create_in(path("missing"));
  ASSERT_FALSE(temp);
  EXPECT_EQ(temp.error().message(), "No such file or directory (os error 2)");
}

TEST(RandomNamePart, LettersAndDigitsOfTheGivenLength) {
  const std::string name = random_name_part(200);
  ASSERT_EQ(name.size(), 200u);
  for (const char c : name)
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) != 0) << name;
}

}  // namespace
}  // namespace quendal::platform
