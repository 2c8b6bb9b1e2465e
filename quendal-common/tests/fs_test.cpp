/*
 * Exercises replacing files, renaming, removing trees, flushing and temporary folders on a real
 * file system, mostly by the names and contents that are left behind. Whatever changes the whole
 * process (resource limits, signals, user ids) or must be killed runs in a forked child, which
 * hands its verdict back as text or through its exit status. Saves and temporary folders share one
 * pattern: a hidden name with a random ending, a lock that shows the owner is alive, and a sweep
 * that removes what dead owners left. The concurrent tests run many such owners and sweeps against
 * each other. Trees to be removed contain links to an "outside" folder, whose content must
 * survive.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <quendal/common/platform/file.hpp>
#include <quendal/common/platform/file_lock.hpp>
#include <quendal/common/platform/fs.hpp>
#include <quendal/testing/child_process.hpp>
#include <quendal/testing/files.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quendal::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// Not recursive, and hidden names are included, so a forgotten ".f.tmp..." shows up in a
// comparison. A set, because a folder is listed in no fixed order.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// Outermost message first, as in "Failed to remove X / Permission denied (os error 13)". A forked
// child can hand back text but no Error, so the whole chain is put into one string.
std::string joined_chain(const Error& error) {
  std::string out;
  for (const auto& message : error.chain())
    out += (out.empty() ? "" : " / ") + message;
  return out;
}

// The mask can be read only by setting it, so it is 0 for a moment. It belongs to the whole
// process: no other thread may create files meanwhile.
mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

class FsTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE needs a function it can return from, so the folder is made here and not in a
  // constructor.
  void SetUp() override {
    auto dir = TempDir::create_in(fs::temp_directory_path(), "fs-test-");
    ASSERT_TRUE(dir) << dir.error().message();
    dir_.emplace(std::move(*dir));
  }

  fs::path path(const char* name) const { return dir_->path() / name; }

  // Destroyed after each test, which deletes the folder through the TempDir under test in this
  // same file.
  std::optional<TempDir> dir_;
};

TEST_F(FsTest, AtomicReplaceWritesTheWholeNewContent) {
  // Longer than the new content: a write over the old file without cutting it would leave a tail.
  std::ofstream(path("store.json")) << "old content";
  ASSERT_TRUE(atomic_replace_file(path("store.json"), "new"));
  EXPECT_EQ(read_file(path("store.json")), "new");
  ASSERT_TRUE(atomic_replace_file(path("fresh.json"), "made"));
  EXPECT_EQ(read_file(path("fresh.json")), "made");
  // A file that did not exist gets 0644 less the umask: with 022 that is 0644, with 027 it is
  // 0640.
  EXPECT_EQ(fs::status(path("fresh.json")).permissions(), static_cast<fs::perms>(0644 & ~current_umask()));
  // The exact set of names also shows that neither save left a temporary file.
  EXPECT_EQ(names_in(dir_->path()), (std::set<std::string>{"fresh.json", "store.json"}));
}

TEST_F(FsTest, AtomicReplaceReplacesTheFileOthersHaveOpen) {
  std::ofstream(path("f")) << "old";
  // Opened before the save but read after it, so it holds on to the old file while the path
  // changes hands.
  std::ifstream reader(path("f"));
  ASSERT_TRUE(atomic_replace_file(path("f"), "new"));
  // A reader of the old file still sees it whole; the path names the new one.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "old");
  EXPECT_EQ(read_file(path("f")), "new");
}

TEST_F(FsTest, FailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
  std::ofstream(path("f")) << "old content";
  // Signal handling and the size limit belong to the process, so they are changed in a child and
  // the test process keeps its own.
  const testing::ForkedOutcome child = testing::run_forked([&] {
    // The write fails with EFBIG after 4 KiB instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // 1 MiB against a limit of 4096 bytes: the creation succeeds and the failure comes in the
    // middle of the writing.
    const auto replaced = atomic_replace_file(path("f"), std::string(1 << 20, 'x'));
    // A caller can tell "could not create" from "could not write" by this kind, so a failed write
    // must not carry it.
    if (!replaced && replaced.error().kind() == ErrorKind::CreationFailed)
      return std::string("taken for a failure to create the file");
    return replaced ? std::string("replaced") : joined_chain(replaced.error());
  });
  ASSERT_TRUE(WIFEXITED(child.status));
  // `rfind(text, 0)` looks at position 0 alone, so this is a test for a beginning; the temporary
  // name goes on with letters that differ from run to run.
  EXPECT_EQ(child.output.rfind("Failed to write temporary file " + dir_->path().string() + "/.f.tmp", 0), 0u)
      << child.output;
  EXPECT_TRUE(child.output.ends_with(" / File too large (os error 27)")) << child.output;
  EXPECT_EQ(read_file(path("f")), "old content");
  // This process survived its failure and so had to clean up after itself.
  EXPECT_EQ(names_in(dir_->path()), (std::set<std::string>{"f"}));
}

TEST_F(FsTest, ProcessKilledMidWriteLeavesTheOldFileWhole) {
  std::ofstream(path("f")) << "old content";
  // SIGXFSZ keeps its default action here, unlike in the test above, so the process dies in the
  // write and runs no clean-up. What it may leave is the business of a later save's sweep.
  const testing::ForkedOutcome child = testing::run_forked([&] {
    // Exceeding the limit kills the process with SIGXFSZ in the middle of the write.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)atomic_replace_file(path("f"), std::string(1 << 20, 'x'));
    // Reached only if the signal did not come; the parent then finds a normal exit and fails.
    return std::string("survived");
  });
  ASSERT_TRUE(WIFSIGNALED(child.status));
  EXPECT_EQ(WTERMSIG(child.status), SIGXFSZ);
  EXPECT_EQ(read_file(path("f")), "old content");
}

TEST_F(FsTest, AtomicReplaceInAMissingFolderFails) {
  const auto replaced = atomic_replace_file(path("no-such-folder") / "f", "x");
  ASSERT_FALSE(replaced);
  // Compared by its beginning, since the random name of the temporary file follows the folder.
  EXPECT_EQ(replaced.error().message().rfind(
                "Failed to create temporary file " + path("no-such-folder").string(), 0),
            0u);
  EXPECT_EQ(replaced.error().cause()->message(), "No such file or directory (os error 2)");
  // The counterpart of the failed write above: here no temporary file could be made, and the kind
  // says so.
  EXPECT_EQ(replaced.error().kind(), ErrorKind::CreationFailed);
}

// The two ways to hold new content before it takes the final name. Tests loop over both, since
// each has its own moments at which it can fail or be killed.
constexpr TemporaryFile kBothKinds[] = {TemporaryFile::Unnamed, TemporaryFile::Named};

const char* kind_name(TemporaryFile kind) {
  return kind == TemporaryFile::Unnamed ? "unnamed" : "named";
}

// `fs::status` follows links, so for a link these are the bits of its target.
fs::perms bits_of(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::mask;
}

TEST_F(FsTest, AtomicReplaceKeepsThePermissionBitsOfTheReplacedFile) {
  for (const TemporaryFile kind : kBothKinds) {
    // 0444 is there because a rename needs write permission on the folder, not on the file that is
    // replaced.
    for (const unsigned bits : {0600U, 0640U, 0755U, 0444U, 0000U}) {
      SCOPED_TRACE(fmt::format("{} {:o}", kind_name(kind), bits));
      testing::write_file(path("f"), "old");
      fs::permissions(path("f"), static_cast<fs::perms>(bits));
      // 0666 is none of the bits in the loop, so a save that applied the given mode to an existing
      // file would be noticed.
      ASSERT_TRUE(atomic_replace_file(path("f"), "new", 0666, kind));
      EXPECT_EQ(read_file(path("f")), "new");
      EXPECT_EQ(bits_of(path("f")), static_cast<fs::perms>(bits));
      // The next round must begin with a file of its own: writing over one left at 0444 would fail
      // for an ordinary user.
      fs::remove(path("f"));
    }
    // A new file gets the given bits less the umask.
    ASSERT_TRUE(atomic_replace_file(path("fresh"), "made", 0600, kind));
    EXPECT_EQ(bits_of(path("fresh")), static_cast<fs::perms>(0600 & ~current_umask()));
    fs::remove(path("fresh"));
  }
}

// A save through a chain of links, as a dotfiles set-up has it: `path` is saved and `target` must change.
struct LinkCase {
  // Names the case in the trace of a failure.
  const char* what;
  std::vector<std::pair<const char*, const char*>> links;  // link (below the test folder) -> link text
  const char* path;
  const char* target;
  // Decides which bits are expected: those of the old target, or the given mode less the umask for
  // a target the save creates.
  bool target_exists;
};

TEST_F(FsTest, AtomicReplaceThroughLinksReplacesTheFinalTarget) {
  // Kept in a variable of its own because the cases store the pointer from `c_str()`; the string
  // must outlive them.
  const std::string absolute_target = path("real/config.json").string();
  // In the chain, "config.json" leads to "links/step", whose text "../real/config.json" counts
  // from `links`, giving "real/config.json". Resolved from the folder of the first link it would
  // lead out of the test folder.
  const LinkCase cases[] = {
      {"absolute link", {{"config.json", absolute_target.c_str()}}, "config.json", "real/config.json", true},
      {"relative link from its folder",
       {{"links/config.json", "../real/config.json"}},
       "links/config.json",
       "real/config.json",
       true},
      {"chain, each hop from its own folder",
       {{"config.json", "links/step"}, {"links/step", "../real/config.json"}},
       "config.json",
       "real/config.json",
       true},
      {"dangling link", {{"config.json", "real/new.json"}}, "config.json", "real/new.json", false},
  };
  for (const TemporaryFile kind : kBothKinds) {
    for (const LinkCase& c : cases) {
      SCOPED_TRACE(fmt::format("{}, {}", c.what, kind_name(kind)));
      fs::create_directories(path("real"));
      fs::create_directories(path("links"));
      testing::write_file(path("real/config.json"), "old");
      // Differs from the 0644 passed to the save, so kept bits and given bits cannot be confused.
      fs::permissions(path("real/config.json"), static_cast<fs::perms>(0640));
      for (const auto& [link, text] : c.links)
        fs::create_symlink(text, dir_->path() / link);

      ASSERT_TRUE(atomic_replace_file(path(c.path), "new", 0644, kind));
      EXPECT_EQ(read_file(path(c.target)), "new");
      // `&` binds tighter than `?:`, so the umask is taken off the 0644 of a new file and not off
      // the 0640 that is kept.
      EXPECT_EQ(bits_of(path(c.target)),
                static_cast<fs::perms>(c.target_exists ? 0640 : 0644 & ~current_umask()));
      // A rename onto the path itself would have put a regular file in place of the link; both the
      // link and its text must be as before.
      for (const auto& [link, text] : c.links) {
        EXPECT_TRUE(fs::is_symlink(dir_->path() / link)) << link;
        EXPECT_EQ(fs::read_symlink(dir_->path() / link), text) << link;
      }
      // The three folders where a temporary file could have been put: beside the path, beside a
      // link on the way, beside the target.
      for (const char* folder : {".", "links", "real"}) {
        for (const std::string& name : names_in(path(folder)))
          EXPECT_EQ(name.find(".tmp"), std::string::npos) << folder << "/" << name;
      }
      fs::remove_all(path("real"));
      fs::remove_all(path("links"));
      // In the second case there is no such link; `fs::remove` then returns false and does not
      // throw.
      fs::remove(path("config.json"));
    }
  }
}

TEST_F(FsTest, AtomicReplaceWritesItsTemporaryInTheTargetsFolder) {
  // A rename cannot cross file systems: with the temporary beside the link, the save would fail.
  auto other = TempDir::create_in("/dev/shm", "fs-test-");
  // The test needs a second file system and is skipped where it cannot have one.
  if (!other)
    GTEST_SKIP() << "no /dev/shm: " << other.error().message();
  struct stat here {};
  struct stat there {};
  ASSERT_EQ(::stat(dir_->path().c_str(), &here), 0);
  ASSERT_EQ(::stat(other->path().c_str(), &there), 0);
  // Equal device numbers mean one file system, where a rename would succeed from either folder and
  // the test would prove nothing.
  if (here.st_dev == there.st_dev)
    GTEST_SKIP() << "/dev/shm is on the same file system as " << dir_->path();
  testing::write_file(other->path() / "config.json", "old");
  fs::create_symlink(other->path() / "config.json", path("config.json"));
  for (const TemporaryFile kind : kBothKinds) {
    // The content is the name of the kind, so the second round cannot pass on what the first one
    // wrote.
    ASSERT_TRUE(atomic_replace_file(path("config.json"), kind_name(kind), 0644, kind)) << kind_name(kind);
    EXPECT_EQ(read_file(other->path() / "config.json"), kind_name(kind));
    EXPECT_TRUE(fs::is_symlink(path("config.json")));
  }
  EXPECT_EQ(names_in(other->path()), (std::set<std::string>{"config.json"}));
}

TEST_F(FsTest, AtomicReplaceRefusesPathsThatNameNoFile) {
  fs::create_directory(path("sub"));
  fs::create_symlink("loop-b", path("loop-a"));
  fs::create_symlink("loop-a", path("loop-b"));
  const fs::path loop = path("loop-a");
  // The trailing slash leaves the path without a file name, so it is refused as a folder.
  const fs::path folder = dir_->path() / "sub/";
  const fs::path dots = path("sub") / "..";
  struct Case {
    fs::path path;
    std::vector<std::string> chain;
  };
  // The outer message tells the two stages apart: the loop fails while links are followed, the
  // other two once the path turns out to name a folder.
  const Case cases[] = {
      {loop,
       {"Failed to follow the links of " + loop.string(), "Too many levels of symbolic links (os error 40)"}},
      {folder, {"Failed to replace " + folder.string(), "Is a directory (os error 21)"}},
      {dots, {"Failed to replace " + dots.string(), "Is a directory (os error 21)"}},
  };
  for (const Case& c : cases) {
    const auto replaced = atomic_replace_file(c.path, "x");
    ASSERT_FALSE(replaced) << c.path;
    EXPECT_EQ(replaced.error().chain(), c.chain);
  }
  // The refusals came before anything was created; `sub`, the folder the second path names, is
  // looked into as well.
  EXPECT_EQ(names_in(dir_->path()), (std::set<std::string>{"loop-a", "loop-b", "sub"}));
  EXPECT_TRUE(fs::is_empty(path("sub")));
}

TEST_F(FsTest, AtomicReplaceRemovesOnlyTemporariesThatKilledSavesOfTheSameFileLeft) {
  const fs::path outside = path("outside");
  // Target of the link among the entries below; it would change or vanish if the sweep followed
  // that link.
  testing::write_file(outside, "precious");
  for (const TemporaryFile kind : kBothKinds) {
    SCOPED_TRACE(kind_name(kind));
    fs::create_directory(path("d"));
    const fs::path d = path("d");
    // One entry of the folder before the save, and whether the sweep must take it.
    struct Entry {
      const char* name;
      bool removed;
    };
    // The pattern for `f` is ".f.tmp" and exactly six letters or digits. "Locked", "Folder",
    // "Linked" and "Fifo00" have six too, so those names match and the entries are spared for
    // their lock or their type alone.
    const Entry entries[] = {
        {".f.tmpAbC123", true},    // abandoned by a killed save
        {".f.tmpzzzzzz", true},    // abandoned by a killed save
        {".f.tmpLocked", false},   // a save at work holds its lock
        {".f.tmpABC", false},      // not the pattern: too short
        {".f.tmpABCDEFG", false},  // too long
        {".f.tmp.bak.1", false},   // not letters and digits
        {".g.tmpABCDEF", false},   // another file's
        {"f.tmpABCDEF", false},    // no leading dot
        {".f.tmpFolder", false},   // a directory
        {".f.tmpLinked", false},   // a link, never followed
        {".f.tmpFifo00", false},   // a FIFO, never waited on
    };
    // All are made as plain files first; three of them are then replaced by a folder, a link and a
    // FIFO of the same name.
    for (const Entry& e : entries)
      testing::write_file(d / e.name, "stale");
    fs::remove(d / ".f.tmpFolder");
    fs::create_directory(d / ".f.tmpFolder");
    fs::remove(d / ".f.tmpLinked");
    fs::create_symlink(outside, d / ".f.tmpLinked");
    fs::remove(d / ".f.tmpFifo00");
    ASSERT_EQ(::mkfifo((d / ".f.tmpFifo00").c_str(), 0600), 0);
    // Open-file-description locks conflict within one process as between two.
    auto at_work = File::open(d / ".f.tmpLocked", Access::ReadWrite, Creation::MustExist);
    ASSERT_TRUE(at_work);
    // `at_work` must stay open until after the save: closing it would release the lock and make
    // the file look abandoned.
    ASSERT_TRUE(lock_exclusive(*at_work));

    ASSERT_TRUE(atomic_replace_file(d / "f", "new", 0644, kind));
    // Begins with the saved file itself; the spared entries are added, so the comparison finds
    // both a missed leftover and one removed wrongly.
    std::set<std::string> expected{"f"};
    for (const Entry& e : entries) {
      if (!e.removed)
        expected.insert(e.name);
    }
    EXPECT_EQ(names_in(d), expected);
    // The content is checked too: a sweep must not empty a file that another save is still
    // writing.
    EXPECT_EQ(read_file(d / ".f.tmpLocked"), "stale");
    EXPECT_EQ(read_file(outside), "precious");
    fs::remove_all(d);
  }
}

// A process that saves `path` over and over until it is killed.
class LoopingSaver {
 public:
  // The child stays in the endless loop and so never returns into the test's code; it ends by
  // SIGKILL. The parent goes straight on with the child's pid.
  LoopingSaver(const fs::path& path, TemporaryFile kind) {
    pid_ = ::fork();
    if (pid_ == 0) {
      // Size and letter change with each save: n = 1 writes 40001 times 'b', n = 7 a single 'h',
      // and the largest size is 240001. A mixture of two saves is thus recognisable.
      for (std::size_t n = 1;; ++n)
        (void)atomic_replace_file(path, std::string(n % 7 * 40'000 + 1, static_cast<char>('a' + n % 26)),
                                  0644, kind);
    }
  }
  // Covers a test that leaves early on a failed assertion: no saver goes on writing behind it.
  ~LoopingSaver() { kill(); }
  LoopingSaver(const LoopingSaver&) = delete;
  LoopingSaver& operator=(const LoopingSaver&) = delete;

  void kill() {
    // Makes a second call harmless and covers a failed fork: `::kill` with -1 would signal every
    // process this user may signal, and with 0 the whole process group.
    if (pid_ <= 0)
      return;
    ::kill(pid_, SIGKILL);
    // Waiting for the child means that on return it is gone and its open files and locks with it,
    // so the next save can tell its temporary file is abandoned.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Whether `text` is one whole content that a LoopingSaver writes (or the first one of the test).
bool is_whole_save(const std::string& text) {
  // Still there if the kill came before the first save was through.
  if (text == "first")
    return true;
  // The sizes written are multiples of 40000 plus 1, of one repeated letter. A save cut off at
  // 65536 bytes, say, leaves a remainder of 25536 and is refused.
  return !text.empty() && text.size() % 40'000 == 1 &&
         text.find_first_not_of(text.front()) == std::string::npos;
}

TEST_F(FsTest, NoTemporaryOutlivesKilledSavesOnceAnotherSaveRan) {
  std::mt19937 random(std::random_device{}());
  // In microseconds; the spread makes the kills fall at different stages of a save, from before
  // the first one to some later one.
  std::uniform_int_distribution<int> moment_us(0, 4000);
  for (const TemporaryFile kind : kBothKinds) {
    SCOPED_TRACE(kind_name(kind));
    // Gives the path a whole content before the first kill, so there is something to check even if
    // no save of a killed process was completed.
    ASSERT_TRUE(atomic_replace_file(path("f"), "first", 0644, kind));
    // A kill at a random moment of a save: a named temporary is left by about every second kill, an
    // unnamed one only by a kill between its link and its rename. Each new saver's first save sweeps.
    for (int kill = 0; kill < 60; ++kill) {
      LoopingSaver saver(path("f"), kind);
      std::this_thread::sleep_for(std::chrono::microseconds(moment_us(random)));
      saver.kill();
      // Checked after each kill and not just at the end, because a later save would hide a damaged
      // file.
      ASSERT_TRUE(is_whole_save(read_file(path("f")))) << "after kill " << kill;
    }
    // The last saver was killed too; this save runs to its end and sweeps what that one left.
    ASSERT_TRUE(atomic_replace_file(path("f"), "last", 0644, kind));
    EXPECT_EQ(names_in(dir_->path()), (std::set<std::string>{"f"}));
    EXPECT_EQ(read_file(path("f")), "last");
  }
}

TEST_F(FsTest, ConcurrentSaversNeverLoseTheirTemporaryToASweep) {
  // The pipe is a starting signal: each child blocks on reading it, and once all write ends are
  // closed, the last by the parent, they all go on together.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<std::unique_ptr<testing::ForkedRun>> savers;
  for (int k = 0; k < 6; ++k) {
    // Both kinds at once: a named temporary is briefly unlocked before its lock, which sweeps must survive.
    const TemporaryFile kind = k % 2 == 0 ? TemporaryFile::Unnamed : TemporaryFile::Named;
    savers.push_back(std::make_unique<testing::ForkedRun>([&, k, kind] {
      ::close(start[1]);
      // Never used; the read returns 0 at end of file and the byte is just somewhere to read to.
      char byte = 0;
      (void)!::read(start[0], &byte, 1);  // end of file once every saver is ready
      // Six savers of 150 rounds make 900 saves of one path, each of which may sweep while the
      // others are at work.
      for (int i = 0; i < 150; ++i) {
        // Length and letter both carry the number of the saver: k = 2 writes 1002 times 'c'. The
        // final content can then be checked without knowing who was last.
        const auto saved =
            atomic_replace_file(path("f"), std::string(1000 + k, static_cast<char>('a' + k)), 0644, kind);
        if (!saved)
          return fmt::format("save {} of saver {}: {}", i, k, joined_chain(saved.error()));
      }
      return std::string("ok");
    }));
  }
  ::close(start[1]);
  ::close(start[0]);
  // `finish` gives the text of the child, so a failure names the save, the saver and the chain of
  // the error.
  for (auto& saver : savers)
    EXPECT_EQ(saver->finish(), "ok");
  EXPECT_EQ(names_in(dir_->path()), (std::set<std::string>{"f"}));
  const std::string last = read_file(path("f"));
  // Must come before the next line, which subtracts 1000 from an unsigned size.
  ASSERT_GE(last.size(), 1000u);
  // Recomputes the content from its length: 1003 bytes must all be 'd'. Parts of two savers would
  // not match.
  EXPECT_EQ(last, std::string(last.size(), static_cast<char>('a' + (last.size() - 1000))));
}

TEST_F(FsTest, RenameNoReplaceMovesOnlyOntoNothing) {
  fs::create_directory(path("unpacked"));
  std::ofstream(path("unpacked") / "manifest.json") << "m";
  // Works for a folder with its content; the file inside is found under the new name.
  ASSERT_TRUE(rename_noreplace(path("unpacked"), path("toolchain")));
  EXPECT_EQ(read_file(path("toolchain") / "manifest.json"), "m");

  fs::create_directory(path("second"));
  fs::create_directory(path("empty"));
  std::ofstream(path("file")) << "f";
  // "empty" is the telling one: a plain rename moves a folder onto an empty folder, replacing it,
  // while this call must refuse.
  for (const char* target : {"toolchain", "empty", "file"}) {
    const auto moved = rename_noreplace(path("second"), path(target));
    ASSERT_FALSE(moved) << target;
    EXPECT_EQ(moved.error().message(), "File exists (os error 17)");
    EXPECT_EQ(moved.error().kind(), ErrorKind::AlreadyExists);
  }
  // After the three refusals the source is still in its place and the targets have their old
  // content.
  EXPECT_TRUE(fs::is_directory(path("second")));
  EXPECT_EQ(read_file(path("toolchain") / "manifest.json"), "m");
  EXPECT_EQ(read_file(path("file")), "f");
}

TEST_F(FsTest, PlainRenameReplacesAFile) {
  std::ofstream(path("a")) << "a";
  std::ofstream(path("b")) << "b";
  ASSERT_TRUE(rename_replacing(path("a"), path("b")));
  EXPECT_EQ(read_file(path("b")), "a");
  // The first call moved "a" away, so this one fails on a missing source.
  const auto missing = rename_replacing(path("a"), path("b"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

TEST_F(FsTest, CanonicalPathResolvesLinksAndDots) {
  fs::create_directories(path("real") / "sub");
  fs::create_directory_symlink(path("real"), path("link"));
  // The test folder is made canonical as well, since the path of the system's temporary folder may
  // itself contain a link.
  const fs::path expected = fs::canonical(dir_->path()) / "real" / "sub";
  EXPECT_EQ(canonical_path(path("link") / "sub" / ".." / "sub" / ".").value(), expected);
  const auto missing = canonical_path(path("nothing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

TEST_F(FsTest, CreateDirectoriesMakesTheMissingOnesAndKeepsTheOthers) {
  // Written with its namespace because the argument is a std::filesystem path: a bare name would
  // find the standard library's `create_directories` as well.
  ASSERT_TRUE(platform::create_directories(path("a") / "b" / "c"));
  EXPECT_TRUE(fs::is_directory(path("a") / "b" / "c"));
  std::ofstream(path("a") / "b" / "kept") << "x";
  // An existing folder is a success and its content stays.
  ASSERT_TRUE(platform::create_directories(path("a") / "b"));
  EXPECT_EQ(read_file(path("a") / "b" / "kept"), "x");
  std::ofstream(path("file")) << "";
  // A file at the end of the path and a file on the way to it give the same answer.
  for (const fs::path& blocked : {path("file"), path("file") / "below"}) {
    const Result<> made = platform::create_directories(blocked);
    ASSERT_FALSE(made) << blocked;
    EXPECT_EQ(made.error().message(), "Not a directory (os error 20)") << blocked;
  }
}

TEST_F(FsTest, RemoveTreeNeverFollowsLinks) {
  fs::create_directories(path("outside") / "keep");
  std::ofstream(path("outside") / "keep" / "file") << "precious";
  std::ofstream(path("outside") / "single") << "precious";
  fs::create_directories(path("tree") / "a" / "b");
  std::ofstream(path("tree") / "a" / "b" / "file") << "x";
  // The links stand at different depths, to a folder, to a file and to nothing, so that each must
  // be removed as a link wherever the walk meets it.
  fs::create_directory_symlink(path("outside"), path("tree") / "a" / "dir-link");
  fs::create_symlink(path("outside") / "single", path("tree") / "file-link");
  fs::create_symlink(path("nowhere"), path("tree") / "dangling");
  ASSERT_TRUE(remove_tree(path("tree")));
  // `symlink_status` does not follow a link, so a link left at this path would count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("tree"))));
  EXPECT_EQ(read_file(path("outside") / "keep" / "file"), "precious");
  EXPECT_EQ(read_file(path("outside") / "single"), "precious");
}

TEST_F(FsTest, RemoveTreeOfALinkRemovesOnlyTheLink) {
  fs::create_directory(path("target"));
  std::ofstream(path("target") / "file") << "precious";
  fs::create_directory_symlink(path("target"), path("link"));
  // The root is under the same rule as the entries below it: a link given as the tree is removed
  // itself and its target is not entered.
  ASSERT_TRUE(remove_tree(path("link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("link"))));
  EXPECT_EQ(read_file(path("target") / "file"), "precious");
}

TEST_F(FsTest, RemoveTreeOfNothingFails) {
  const auto removed = remove_tree(path("missing"));
  ASSERT_FALSE(removed);
  // Unlike a call that only wants the path gone, this one reports a tree that was not there, with
  // the path in the outer message.
  EXPECT_EQ(removed.error().chain(), (std::vector<std::string>{"Failed to remove " + path("missing").string(),
                                                               "No such file or directory (os error 2)"}));
}

// A chain of `depth` folders named "d" below `root`, each with a file, and every 100 levels a side
// folder besides, so that a walk back up must find more to remove in folders it has left; gives the
// deepest folder.
fs::path make_deep_tree(const fs::path& root, int depth) {
  // One-letter names keep the path short: 1100 levels add 2200 characters, below the 4096 that
  // Linux accepts in one path.
  fs::path level = root;
  fs::create_directory(level);
  for (int i = 0; i < depth; ++i) {
    level /= "d";
    fs::create_directory(level);
    testing::write_file(level / "f", std::to_string(i));
    // With a depth of 1100 this gives 11 side folders, at i = 0, 100 and so on up to 1000.
    if (i % 100 == 0) {
      fs::create_directory(level / "side");
      testing::write_file(level / "side" / "g", "x");
    }
  }
  return level;
}

TEST_F(FsTest, RemoveTreeOfADeepTreeNeedsFewDescriptors) {
  fs::create_directories(path("outside") / "keep");
  testing::write_file(path("outside") / "keep" / "file", "precious");
  // Far fewer descriptors than levels: 1024 leave the shared removal a few hundred folders to hold, below
  // which each thread walks on alone; 300 leave room for fewer threads than most; the fewest leave hardly
  // any to keep folders open.
  for (const rlim_t descriptors : {rlim_t{1024}, rlim_t{300}, rlim_t{16}}) {
    SCOPED_TRACE(descriptors);
    // 1100 levels are more than the largest of the three limits, so no run can hold the whole
    // chain open.
    const fs::path deepest = make_deep_tree(path("tree"), 1100);
    fs::create_directory_symlink(path("outside"), deepest / "dir-link");
    fs::create_symlink(path("outside") / "keep" / "file", deepest / "file-link");
    // Two levels above the deepest folder, so a link is met on the way back up as well as at the
    // bottom.
    fs::create_directory_symlink(path("outside") / "keep", deepest.parent_path().parent_path() / "keep-link");
    // A child takes the limit, as it could not be raised again here: the hard limit is lowered
    // with the soft one.
    const testing::ForkedOutcome child = testing::run_forked([&] {
      const rlimit limit{descriptors, descriptors};
      ::setrlimit(RLIMIT_NOFILE, &limit);
      const auto removed = remove_tree(path("tree"));
      // Cut to 300 characters, because an error may name a path more than two thousand characters
      // long.
      return removed ? std::string("removed") : joined_chain(removed.error()).substr(0, 300);
    });
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(child.output, "removed");
    EXPECT_FALSE(fs::exists(fs::symlink_status(path("tree"))));
    // Made anew for each limit, so the tree has to be gone completely before the next round
    // starts.
    EXPECT_EQ(names_in(dir_->path()), (std::set<std::string>{"outside"}));
    EXPECT_EQ(read_file(path("outside") / "keep" / "file"), "precious");
  }
}

TEST_F(FsTest, RemoveTreeOfAWideTreeRemovesEveryEntry) {
  // 300 folders and 300 files side by side in the root, each folder with one more level: much to
  // share out and little depth.
  for (int i = 0; i < 300; ++i) {
    const fs::path sub = path("tree") / fmt::format("s{}", i) / "inner";
    fs::create_directories(sub);
    testing::write_file(sub / "f", "x");
    testing::write_file(path("tree") / fmt::format("f{}", i), "x");
  }
  ASSERT_TRUE(remove_tree(path("tree")));
  EXPECT_TRUE(names_in(dir_->path()).empty());
}

// A tree of `folders` folders of `files` files each below `root`, and in every folder a folder
// `inner` with one file; gives the number of files.
int make_wide_tree(const fs::path& root, int folders, int files) {
  // `create_directories` also makes `root` and `folder` on the way to `inner`.
  for (int i = 0; i < folders; ++i) {
    const fs::path folder = root / fmt::format("s{}", i);
    fs::create_directories(folder / "inner");
    testing::write_file(folder / "inner" / "f", "x");
    for (int j = 0; j < files; ++j)
      testing::write_file(folder / fmt::format("f{}", j), "x");
  }
  // The 1 is the file in `inner`: 20 folders of 500 files give 20 * 501 = 10020.
  return folders * (files + 1);
}

// The number of files below `root`.
std::size_t files_below(const fs::path& root) {
  std::size_t count = 0;
  // The iterator does not enter linked folders, so what lies outside the tree is not counted.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    count += entry.is_regular_file() ? 1 : 0;
  return count;
}

TEST_F(FsTest, RemoveTreeOfFoldersOfManyEntriesRemovesEveryEntry) {
  // More entries in one folder than are listed at a time, beside folders of ordinary size and empty ones.
  fs::create_directories(path("tree") / "big");
  for (int i = 0; i < 10000; ++i)
    testing::write_file(path("tree") / "big" / fmt::format("entry-with-a-longer-name-{}", i), "x");
  // Gives other threads work of a different shape while the big folder is being listed: 40 folders
  // of 100 files, each with an `inner`.
  make_wide_tree(path("tree") / "wide", 40, 100);
  for (int i = 0; i < 20; ++i)
    fs::create_directories(path("tree") / "empty" / fmt::format("e{}", i) / "below");
  ASSERT_TRUE(remove_tree(path("tree")));
  EXPECT_TRUE(names_in(dir_->path()).empty());
}

TEST_F(FsTest, RemoveTreeOfAWideTreeWithLinksLeavesWhatTheyPointTo) {
  fs::create_directories(path("outside") / "keep");
  testing::write_file(path("outside") / "keep" / "file", "precious");
  testing::write_file(path("outside") / "single", "precious");
  // The links and FIFOs are added to 40 folders of 200 files, so they are met while many folders
  // are being removed and not just in a quiet corner.
  make_wide_tree(path("tree"), 40, 200);
  for (int i = 0; i < 40; ++i) {
    const fs::path folder = path("tree") / fmt::format("s{}", i);
    fs::create_directory_symlink(path("outside"), folder / "dir-link");
    fs::create_directory_symlink(path("outside") / "keep", folder / "inner" / "keep-link");
    fs::create_symlink(path("outside") / "single", folder / "file-link");
    fs::create_symlink(path("nowhere"), folder / "dangling");
    // Removing it must work by name: opening a FIFO to look at it could wait for a partner that
    // never comes.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  }
  fs::create_directory_symlink(path("outside"), path("tree") / "top-link");
  ASSERT_TRUE(remove_tree(path("tree")));
  EXPECT_EQ(names_in(dir_->path()), (std::set<std::string>{"outside"}));
  // Three levels of the outside are listed, since links point to `outside`, to `keep` and to
  // `single`; any of them could have been the way in.
  EXPECT_EQ(names_in(path("outside")), (std::set<std::string>{"keep", "single"}));
  EXPECT_EQ(names_in(path("outside") / "keep"), (std::set<std::string>{"file"}));
  EXPECT_EQ(read_file(path("outside") / "keep" / "file"), "precious");
  EXPECT_EQ(read_file(path("outside") / "single"), "precious");
}

// Runs `body` in a forked child as a user whom permission bits bind (nobody, when the test runs as
// root), inside the folder `dir`, made for it; gives the text that `body` returned.
std::string as_bound_user(const fs::path& dir, const std::function<std::string()>& body) {
  // Made and opened to everyone by the test process, because the child may no longer have the
  // right to create anything in the test folder.
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms::all);
  // Giving up root cannot be undone, so it happens in a child and the test process keeps its
  // rights.
  return testing::in_child([&] {
    constexpr id_t kNobody = 65534;
    // The order is fixed: the groups are dropped while the process is still root, the user id
    // last, because after it the right to change groups is gone. A failure is returned as text, so
    // the caller's comparison fails and shows it.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      return std::string("cannot drop the privileges of root");
    return body();
  });
}

TEST_F(FsTest, RemoveTreeStopsAtTheFirstEntryItCannotRemove) {
  const fs::path tree = path("shared") / "tree";
  const std::string outcome = as_bound_user(path("shared"), [&] {
    make_wide_tree(tree, 20, 50);
    fs::create_directories(tree / "locked" / "inner");
    testing::write_file(tree / "locked" / "inner" / "file", "stuck");
    // 0555 on the folder takes away the right to remove its entries; the mode of the file itself
    // plays no part in that.
    fs::permissions(tree / "locked" / "inner", static_cast<fs::perms>(0555));
    const auto removed = remove_tree(tree);
    // Given back inside the child, which owns the folder, so that the test's own clean-up can
    // remove it afterwards.
    fs::permissions(tree / "locked" / "inner", static_cast<fs::perms>(0755));
    return removed ? std::string("removed") : joined_chain(removed.error());
  });
  // The error names the entry that could not be removed, not the tree that was passed in.
  EXPECT_EQ(outcome, fmt::format("Failed to remove {} / Permission denied (os error 13)",
                                 (tree / "locked" / "inner" / "file").string()));
  // What it could not remove is there, and so are the folders above it.
  EXPECT_EQ(read_file(tree / "locked" / "inner" / "file"), "stuck");
}

TEST_F(FsTest, RemoveTreeFailingInOneThreadStopsTheOthers) {
  const fs::path tree = path("shared") / "tree";
  const std::string outcome = as_bound_user(path("shared"), [&] {
    // The one file of the root cannot be removed: the removal fails as soon as it has listed the root,
    // while other threads have just begun on its folders.
    make_wide_tree(tree, 20, 500);
    // The only plain file in the root; beside it are 20 folders, which can still be emptied
    // although the root itself lets nothing go.
    testing::write_file(tree / "file", "stuck");
    fs::permissions(tree, static_cast<fs::perms>(0555));
    // The outcome depends on the other threads noticing the failure: there are 10020 files in the
    // folders, and more than half must still be there below.
    const auto removed = remove_tree(tree);
    fs::permissions(tree, static_cast<fs::perms>(0755));
    return removed ? std::string("removed") : joined_chain(removed.error());
  });
  EXPECT_EQ(outcome,
            fmt::format("Failed to remove {} / Permission denied (os error 13)", (tree / "file").string()));
  // A removal that went on would have removed every file in the folders.
  EXPECT_GT(files_below(tree), 20 * 501 / 2);
}

#ifdef QUENDAL_REMOVE_TREE_DRIVER
// The removal driver started on `tree` (under a limit of `descriptors` open files unless empty) and
// stopped at the point `point`, or ended before it; its standard output is the pipe `output`.
struct DriverRun {
  // -1 until the driver has been started.
  pid_t pid = -1;
  // The reading end of the pipe, open until `resume` closes it.
  int output = -1;
  // As waitpid gives it: first that of the stop, after `resume` that of the end.
  int status = 0;
};

// Returns once the driver has stopped itself or ended. The caller must look at `status` to know
// which, and must call `resume` on a stopped run, which would otherwise stay behind.
DriverRun start_driver_stopped_at(const fs::path& tree, std::string_view descriptors, const char* point) {
  std::vector<std::string> args = {QUENDAL_REMOVE_TREE_DRIVER, tree.string()};
  if (!descriptors.empty())
    args.emplace_back(descriptors);
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, so no argument may be added after this loop.
  // posix_spawn wants the list closed by a null pointer.
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string stop = std::string("QUENDAL_TEST_STOP_AT=") + point;
  std::vector<char*> envp;
  // The driver gets the environment of the test and one variable more; the environment of the test
  // process stays as it is.
  for (char** variable = environ; *variable != nullptr; ++variable)
    envp.push_back(*variable);
  envp.push_back(stop.data());
  envp.push_back(nullptr);
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The output goes into the pipe, and the child's copy of the reading end is closed, so the
  // parent is the sole reader.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  DriverRun run;
  EXPECT_EQ(::posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  run.output = fds[0];
  // WUNTRACED makes waitpid return for a stopped child too; without it the call would wait for an
  // end that a stopped driver cannot reach.
  EXPECT_EQ(::waitpid(run.pid, &run.status, WUNTRACED), run.pid);
  return run;
}

// Lets the stopped `run` go on; gives what it printed.
std::string resume(DriverRun& run) {
  ::kill(run.pid, SIGCONT);
  // Reads up to the end of file, which comes when the driver has ended, and only then collects its
  // status. The test closed its own writing end after the start; otherwise this would wait for
  // ever.
  std::string output = testing::read_all(run.output);
  ::close(run.output);
  ::waitpid(run.pid, &run.status, 0);
  return output;
}

TEST_F(FsTest, RemoveTreeWhoseEmptiedFolderIsMovedAwayNeverLeavesItsTree) {
#ifndef QUENDAL_TEST_HOOKS
  GTEST_SKIP() << "built without the test stopping points";
#endif
  // Deeper than the tree, so that a removal that did climb out would still end inside the test's folder.
  fs::path outside = path("sandbox");
  // 128 levels against the 100 of the tree below: going up once for each level of the tree from a
  // folder in `outside` still ends inside the sandbox.
  for (int i = 0; i < 128; ++i)
    outside /= "s";
  outside /= "outside";
  fs::create_directories(outside);
  testing::write_file(outside / "precious", "mine");
  // The shared removal, which holds every folder above the one it removes; the walk of one thread,
  // under so few descriptors that it climbs back through "..".
  for (const char* descriptors : {"", "16"}) {
    SCOPED_TRACE(descriptors);
    fs::path deepest = path("tree");
    fs::create_directory(deepest);
    // Each folder has a file, so a folder is empty only once the removal has worked on it.
    for (int i = 0; i < 100; ++i) {
      deepest /= "d";
      fs::create_directory(deepest);
      testing::write_file(deepest / "f", std::to_string(i));
    }
    // Stopped as it leaves the first folder it has emptied to remove it: that folder is moved into
    // another one, where climbing through ".." would lead.
    DriverRun run = start_driver_stopped_at(path("tree"), descriptors, "remove_tree.climb");
    // `resume` in the message runs only if the assertion fails; it then collects the output of the
    // driver that has ended.
    ASSERT_TRUE(WIFSTOPPED(run.status)) << "the removal ended before it climbed: " << resume(run);
    // Walks down to the deepest folder still there, which is the one the driver has emptied and is
    // about to remove.
    fs::path left = path("tree");
    while (fs::is_directory(left / "d"))
      left /= "d";
    EXPECT_TRUE(names_in(left).empty());
    // The driver is stopped with this folder in use. From here on its ".." is `outside`, where
    // "precious" would be the next thing to remove.
    fs::rename(left, outside / "moved");
    // Losing the folder to someone else is no failure: the rest of the tree is removed and the run
    // reports success.
    EXPECT_EQ(resume(run), "removed");
    EXPECT_TRUE(WIFEXITED(run.status));
    // "moved" itself is still there too: the driver did not remove the folder under its new place.
    EXPECT_EQ(names_in(outside), (std::set<std::string>{"moved", "precious"}));
    EXPECT_EQ(read_file(outside / "precious"), "mine");
    EXPECT_FALSE(fs::exists(fs::symlink_status(path("tree"))));
    // Leaves `outside` as it was for the round with few descriptors.
    fs::remove(outside / "moved");
  }
}
#endif

TEST_F(FsTest, FileSystemFlushOfNoFolderFails) {
  std::ofstream(path("file")) << "data";
  const struct {
    const char* name;
    const char* os_error;
  } cases[] = {
      {"missing", "No such file or directory (os error 2)"},
      {"file", "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // It is the opening that fails, before anything is written, so a caller learns early that the
    // later flush would be impossible.
    const auto flush = FileSystemFlush::open(path(c.name));
    ASSERT_FALSE(flush);
    EXPECT_EQ(flush.error().chain(),
              (std::vector<std::string>{fmt::format("Failed to flush {} to the disk", path(c.name).string()),
                                        c.os_error}));
  }
}

TEST_F(FsTest, FileSystemFlushOpenedBeforeTheWritingFlushesAfterIt) {
  // Opened while the folder is still empty: the flush must cover files that are created only
  // afterwards.
  const auto flush = FileSystemFlush::open(dir_->path());
  ASSERT_TRUE(flush) << flush.error().message();
  {
    // Written back early and often while more is written, as an unpacking does.
    EarlyWriteBack early(dir_->path());
    for (int i = 0; i < 20; ++i) {
      // `+=` appends without a separator, so the files are "tree0" to "tree19" in the test folder
      // itself, the 20 names counted at the end.
      std::ofstream(path("tree") += std::to_string(i)) << std::string(64 * 1024, 'x');
      early.request();
    }
  }  // returns once the write-back under way is over
  // Comes after the block, so no early write-back is running any more when the flush is asked for.
  const auto flushed = flush->flush();
  EXPECT_TRUE(flushed) << flushed.error().message();
  EXPECT_EQ(names_in(dir_->path()).size(), 20u);
}

TEST_F(FsTest, EarlyWriteBackOfNoFolderDoesNothing) {
  // A constructor returns no Result; with a missing folder both it and the request must pass
  // quietly, and the folder must not be created.
  EarlyWriteBack early(path("missing"));
  early.request();
  EXPECT_FALSE(fs::exists(path("missing")));
}

TEST_F(FsTest, TempDirHasAFreshNameWithThePrefix) {
  auto first = TempDir::create_in(dir_->path());
  auto second = TempDir::create_in(dir_->path());
  ASSERT_TRUE(first && second);
  for (const TempDir* t : {&*first, &*second}) {
    EXPECT_EQ(t->path().parent_path(), dir_->path());
    const std::string name = t->path().filename().string();
    // Four characters of ".tmp" and six random ones.
    ASSERT_EQ(name.size(), 10u) << name;
    EXPECT_EQ(name.substr(0, 4), ".tmp");
    // The cast is needed because `isalnum` is undefined for the negative values a plain char can
    // have.
    for (const char c : name.substr(4))
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) != 0) << name;
    EXPECT_TRUE(fs::is_directory(t->path()));
    // Without a mode the folder gets what an ordinary mkdir gives, 0777 less the umask; a private
    // one has to be asked for, as below.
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
    // The ownership moves to `owner`, and both objects end with this block: the folder must be
    // deleted once, and the emptied `temp` must do no harm.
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
    // The links lie inside the temporary folder, so its deletion meets them as entries and must
    // not go through them.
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
    // `into_path` is called on a moved object: it ends the ownership, so the end of the block no
    // longer deletes the folder.
    kept = std::move(*temp).into_path();
  }
  EXPECT_TRUE(fs::is_directory(kept));
  EXPECT_EQ(kept.filename().string().substr(0, 5), "keep-");
}

TEST_F(FsTest, TempDirCloseReportsAFailedDeletion) {
  auto temp = TempDir::create_in(dir_->path());
  ASSERT_TRUE(temp);
  const fs::path made = temp->path();
  // Closing deletes like the destructor but returns a Result, so a caller can learn of a failure.
  ASSERT_TRUE(TempDir(std::move(*temp)).close());
  EXPECT_FALSE(fs::exists(made));

  auto gone = TempDir::create_in(dir_->path());
  ASSERT_TRUE(gone);
  // The folder is taken away behind the back of its owner, which makes the deletion in `close`
  // fail.
  fs::remove(gone->path());
  const auto closed = std::move(*gone).close();
  ASSERT_FALSE(closed);
  // The system's text is in the cause, so the outer message is one that `close` or the removal put
  // around it.
  EXPECT_EQ(closed.error().cause()->message(), "No such file or directory (os error 2)");
}

TEST_F(FsTest, TempDirInAMissingParentFails) {
  const auto temp = TempDir::create_in(path("missing"));
  ASSERT_FALSE(temp);
  EXPECT_EQ(temp.error().message(), "No such file or directory (os error 2)");
}

// Whether another open file can take the exclusive lock of the file `lock` (it is then released).
bool can_lock(const fs::path& lock) {
  // Opens the file anew, since a lock of this kind belongs to the open file and would not conflict
  // with itself. A missing file gives false as well, so a caller must know that it exists. Closing
  // at the return releases the lock.
  const File file(::open(lock.c_str(), O_RDWR | O_CLOEXEC));
  // Zeroed because a length of 0 means the whole file and these locks require `l_pid` to be 0.
  // F_OFD_SETLK does not wait: a held lock makes it fail at once.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return file.is_open() && ::fcntl(file.fd(), F_OFD_SETLK, &whole) == 0;
}

// The same form as in the test above: ".tmp" and six letters or digits.
bool is_temp_dir_name(const std::string& name) {
  return name.size() == 10 && name.starts_with(".tmp") && std::ranges::all_of(name.substr(4), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) != 0;
         });
}

TEST_F(FsTest, HeldTempDirIsLockedBesideItUntilItGoes) {
  fs::path made;
  {
    auto held = TempDir::create_held_in(dir_->path(), 0700);
    ASSERT_TRUE(held) << held.error().message();
    made = held->path();
    const std::string name = made.filename().string();
    EXPECT_TRUE(is_temp_dir_name(name)) << name;
    EXPECT_EQ(held->path().parent_path(), dir_->path());
    EXPECT_EQ(fs::status(made).permissions(), static_cast<fs::perms>(0700 & ~current_umask()));
    // The lock file stands beside the folder and not in it, so the folder holds nothing but what
    // its user puts there.
    EXPECT_EQ(names_in(dir_->path()), (std::set<std::string>{name, name + ".lock"}));
    // The listing before this has shown that the file exists, so false here means that it is
    // locked.
    EXPECT_FALSE(can_lock(path((name + ".lock").c_str())));
    fs::create_directories(made / "x");
    testing::write_file(made / "x" / "file", "x");
  }
  // Both the folder and its lock file are gone once the holder is destroyed.
  EXPECT_TRUE(names_in(dir_->path()).empty());
}

TEST_F(FsTest, HeldTempDirTakenOverOrClosedLeavesNoLockFile) {
  auto taken = TempDir::create_held_in(dir_->path());
  ASSERT_TRUE(taken);
  // The usual way of a finished unpacking: the folder goes to its final name first, and
  // `into_path` then has just the lock file to remove. The path it returns no longer exists.
  ASSERT_TRUE(rename_noreplace(taken->path(), path("moved")));
  const fs::path kept = std::move(*taken).into_path();
  EXPECT_TRUE(is_temp_dir_name(kept.filename().string()));
  EXPECT_EQ(names_in(dir_->path()), (std::set<std::string>{"moved"}));

  auto closed = TempDir::create_held_in(dir_->path());
  ASSERT_TRUE(closed);
  EXPECT_TRUE(std::move(*closed).close());
  EXPECT_EQ(names_in(dir_->path()), (std::set<std::string>{"moved"}));
}

TEST_F(FsTest, SweepRemovesOnlyTempDirsThatNoRunHolds) {
  // Stands for a run at work: it must keep folder, lock file and lock throughout the sweep.
  auto held = TempDir::create_held_in(dir_->path());
  ASSERT_TRUE(held);
  const std::string held_name = held->path().filename().string();
  // Killed runs: one left its folder and lock file, one of an older build only a folder, one only its
  // lock file (killed after its folder was moved or removed).
  fs::create_directories(path(".tmpKilled") / "sub");
  testing::write_file(path(".tmpKilled") / "sub" / "file", "x");
  testing::write_file(path(".tmpKilled.lock"), "");
  fs::create_directories(path(".tmpOlder1") / "sub");
  // A lock file without a folder: the sweep removes it but does not report it, as the expected
  // list further down shows.
  testing::write_file(path(".tmpLockd1.lock"), "");
  // Not temporary folders of this kind, or not folders: left alone, a link's target too.
  fs::create_directory(path("outside"));
  testing::write_file(path("outside") / "file", "precious");
  fs::create_directory_symlink(path("outside"), path(".tmpLinked"));
  testing::write_file(path(".tmpAFile1"), "mine");
  // Names near the pattern: five and seven characters after ".tmp", dashes among six, another name
  // altogether, and one with a wrong ending.
  for (const char* other : {".tmpShort", ".tmpTooLong", ".tmp-dash-", "keep", ".tmpKeepIt.lck"})
    fs::create_directory(path(other));
  // Put inside a folder that will be swept, so its removal meets a link that leads out.
  fs::create_directory_symlink(path("outside"), path(".tmpKilled") / "link");

  const auto swept = remove_abandoned_temp_dirs(dir_->path());
  ASSERT_TRUE(swept) << swept.error().message();
  std::vector<std::string> removed;
  for (const AbandonedTempDir& abandoned : *swept) {
    // Each result says for itself whether the removal worked; the call as a whole can succeed
    // without it.
    EXPECT_TRUE(abandoned.removed) << abandoned.path;
    removed.push_back(abandoned.path.filename().string());
  }
  // A vector and not a set, so the order is checked too: by name.
  EXPECT_EQ(removed, (std::vector<std::string>{".tmpKilled", ".tmpOlder1"}));
  EXPECT_EQ(names_in(dir_->path()),
            (std::set<std::string>{held_name, held_name + ".lock", "outside", ".tmpLinked", ".tmpAFile1",
                                   ".tmpShort", ".tmpTooLong", ".tmp-dash-", "keep", ".tmpKeepIt.lck"}));
  EXPECT_EQ(read_file(path("outside") / "file"), "precious");
  EXPECT_EQ(read_file(path(".tmpAFile1")), "mine");
  EXPECT_TRUE(fs::is_directory(held->path()));
  // The lock file is in the list above, so a refused lock means that the sweep did not take or
  // release it.
  EXPECT_FALSE(can_lock(held->path().string() + ".lock"));
}

TEST_F(FsTest, SweepOfAMissingFolderFindsNothing) {
  const auto swept = remove_abandoned_temp_dirs(path("missing"));
  ASSERT_TRUE(swept);
  // A folder that does not exist holds nothing abandoned, so this is an empty success and not an
  // error.
  EXPECT_TRUE(swept->empty());
  EXPECT_FALSE(fs::exists(path("missing")));
}

TEST_F(FsTest, ConcurrentRunsNeverLoseAHeldTempDirToASweep) {
  // The same starting signal as for the concurrent savers: the closed pipe lets all six runs begin
  // at once.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<std::unique_ptr<testing::ForkedRun>> runs;
  for (int k = 0; k < 6; ++k) {
    runs.push_back(std::make_unique<testing::ForkedRun>(
        [&, k] {
          ::close(start[1]);
          char byte = 0;
          (void)!::read(start[0], &byte, 1);  // end of file once every run is ready
          for (int i = 0; i < 200; ++i) {
            // Declared in the loop, so the folder is dropped at the end of each round: creations,
            // sweeps and deletions of six runs overlap 200 times over.
            auto held = TempDir::create_held_in(dir_->path());
            if (!held)
              return fmt::format("run {} round {}: {}", k, i, joined_chain(held.error()));
            // A marker inside the folder: its later absence shows that a sweep took the content,
            // even if something of the name were left.
            testing::write_file(held->path() / "mine", "x");
            // Each run sweeps while it holds a folder of its own, so it must spare that one as
            // well as those of the other five.
            if (const auto swept = remove_abandoned_temp_dirs(dir_->path()); !swept)
              return fmt::format("run {} round {}: {}", k, i, joined_chain(swept.error()));
            if (!fs::exists(held->path() / "mine"))
              return fmt::format("run {} round {}: a sweep took {}", k, i, held->path().string());
          }
          return std::string("ok");
        },
        testing::OpenFiles::CloseOthers));
  }
  ::close(start[1]);
  ::close(start[0]);
  for (auto& run : runs)
    EXPECT_EQ(run->finish(), "ok");
  // Nothing is left over: neither folders nor lock files that one run dropped while another was
  // sweeping.
  EXPECT_TRUE(names_in(dir_->path()).empty());
}

TEST(RandomNamePart, LettersAndDigitsOfTheGivenLength) {
  // Far longer than the six characters used in names, so a stray character outside letters and
  // digits is likely to show.
  const std::string name = random_name_part(200);
  ASSERT_EQ(name.size(), 200u);
  for (const char c : name)
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) != 0) << name;
}

}  // namespace
}  // namespace quendal::platform
