#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <quendal/common/log.hpp>
#include <quendal/common/output.hpp>
#include <quendal/common/platform/file.hpp>
#include <quendal/common/platform/process.hpp>
#include <quendal/testing/child_process.hpp>
#include <quendal/testing/files.hpp>
#include <quendal/testing/temp_dir.hpp>
#include <quendal/toolchain_manager/install/unpack.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace quendal::install {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::lines_of;

constexpr std::int64_t kMtime = 1700000000;

json file(std::string_view name, std::string_view data, int mode = 0644) {
  return {{"name", name}, {"type", "file"}, {"data", data}, {"mode", mode}};
}
json random_file(std::string_view name, int size) {
  return {{"name", name}, {"type", "file"}, {"size", size}};
}
json dir(std::string_view name, int mode = 0755) {
  return {{"name", name}, {"type", "dir"}, {"mode", mode}};
}
json symlink(std::string_view name, std::string_view target) {
  return {{"name", name}, {"type", "symlink"}, {"target", target}};
}
json hardlink(std::string_view name, std::string_view target) {
  return {{"name", name}, {"type", "hardlink"}, {"target", target}};
}
json special(std::string_view name, std::string_view type) {
  return {{"name", name}, {"type", type}};
}

// Runs a program to its end; a failure to start it or a failing status fails the test.
std::string run(const std::vector<std::string>& argv) {
  const Result<platform::CommandOutput> ran =
      platform::run_and_wait({.argv = argv,
                              .env = {},
                              .working_dir = std::nullopt,
                              .stdin_mode = platform::InputMode::Null,
                              .stdout_mode = platform::OutputMode::Capture,
                              .stderr_mode = platform::OutputMode::Capture,
                              .default_signals = {}});
  EXPECT_TRUE(ran && ran->success()) << argv[0] << ": " << (ran ? ran->stderr_text : ran.error().message());
  return ran ? ran->stdout_text : "";
}

// Writes the archive that `description` describes (see tests/data/make_archive.py) to `path`.
fs::path make_archive_from(const fs::path& path, const json& description) {
  run({"/usr/bin/python3", QUENDAL_TEST_DATA_DIR "/make_archive.py", path.string(), description.dump()});
  return path;
}
fs::path make_archive(const fs::path& path, const std::vector<json>& entries) {
  return make_archive_from(path, json{{"entries", entries}});
}

// Every file, directory and link below `root` (`skip` and what is below it left out), with its kind, mode
// and content or link target, by relative path.
std::map<std::string, std::string> tree_of(const fs::path& root, const fs::path& skip = {}) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    if (path == skip) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    const std::string mode = fmt::format("{:04o}", st.st_mode & 07777);
    std::string what;
    if (S_ISLNK(st.st_mode))
      what = "link -> " + fs::read_symlink(path).string();
    else if (S_ISDIR(st.st_mode))
      what = "dir " + mode;
    else if (S_ISREG(st.st_mode))
      what = "file " + mode + " " + testing::read_file(path);
    else
      what = "other";
    tree[path.lexically_relative(root).string()] = what;
  }
  return tree;
}

std::string chain_of(const Result<>& result) {
  if (result)
    return "ok";
  std::string text;
  for (const std::string& message : result.error().chain())
    text += (text.empty() ? "" : " / ") + message;
  return text;
}

// Records warnings and errors as "LEVEL message".
class WarningLogger : public log::Logger {
 public:
  void log(const log::Record& record) override {
    if (record.level <= log::Level::Warn)
      lines.push_back(fmt::format("{} {}", log::level_name(record.level), record.message));
  }
  std::vector<std::string> lines;
};

// What an unpacking in another process gave: "ok" or the error chain, and the warnings it logged.
struct Unpacked {
  std::string outcome;
  std::vector<std::string> warnings;
};

// Unpacks `archive` into `destination` in a forked child that logs into a `WarningLogger` (the process has
// one logger, set once), in text mode.
Unpacked unpack_logged(const fs::path& archive, const fs::path& destination) {
  const std::string sent = testing::in_child([&] {
    auto owned = std::make_unique<WarningLogger>();
    WarningLogger* logger = owned.get();
    log::set_logger(std::move(owned), log::Level::Trace);
    std::string text = chain_of(unpack_archive_at(output::new_output({}), archive, destination));
    for (const std::string& line : logger->lines)
      text += "\n" + line;
    return text;
  });
  Unpacked unpacked;
  std::istringstream lines(sent);
  std::getline(lines, unpacked.outcome);
  for (std::string line; std::getline(lines, line);)
    unpacked.warnings.push_back(line);
  return unpacked;
}

// A folder with the destination `dest` (the installation's temporary directory) beside `outside`, which
// holds a file that no archive may change.
class UnpackTest : public ::testing::Test {
 protected:
  UnpackTest() {
    // Folders that the tar reader makes for entries without their own come out as 0777 less the umask.
    ::umask(022);
    fs::create_directories(dest());
    fs::create_directories(outside());
    testing::write_file(outside() / "keep.txt", "sentinel");
  }

  fs::path root() const { return temp_.path(); }
  fs::path dest() const { return root() / "tmp" / ".tmpAbC123"; }
  fs::path outside() const { return root() / "outside"; }
  fs::path archive() const { return root() / "archive.tar.gz"; }
  // Everything but the destination: what an unpacking must leave as it was.
  std::map<std::string, std::string> around() const { return tree_of(root(), dest()); }

  // The error chain of unpacking the archive in a child process whose files may not pass 1 MiB: a write
  // past it fails with "File too large".
  std::string unpack_with_size_limit_of_1_mib() const {
    return testing::in_child([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      constexpr rlim_t kLimit = 1 << 20;
      const rlimit size_limit{kLimit, kLimit};
      ::setrlimit(RLIMIT_FSIZE, &size_limit);
      return chain_of(unpack_archive_at(output::new_output({}), archive(), dest()));
    });
  }

  testing::TempDir temp_;
};

TEST_F(UnpackTest, NormalTreeKeepsContentModesTimesAndLinks) {
  const std::map<std::string, std::string> expected = {
      {"bin", "dir 0750"},
      {"bin/tool", "file 0755 #!/bin/sh\n"},
      {"bin/tool-again", "file 0755 #!/bin/sh\n"},
      {"bin/lib", "link -> ../lib"},
      {"lib", "dir 0755"},
      {"lib/libx.so.1", "file 0644 library"},
      {"lib/libx.so", "link -> libx.so.1"},
      {"lib/private.key", "file 0600 key"},
      {"manifest.json", "file 0644 {}"},
  };
  for (const char* format : {"gnu", "pax", "ustar"}) {
    SCOPED_TRACE(format);
    fs::remove_all(dest());
    fs::create_directories(dest());
    make_archive_from(
        archive(), json{{"format", format},
                        {"entries",
                         {dir("./"), dir("bin/", 0750), file("bin/tool", "#!/bin/sh\n", 0755),
                          hardlink("bin/tool-again", "bin/tool"), symlink("bin/lib", "../lib"), dir("lib/"),
                          file("lib/libx.so.1", "library"), symlink("lib/libx.so", "libx.so.1"),
                          file("lib/private.key", "key", 0600), file("./manifest.json", "{}")}}});
    const std::map<std::string, std::string> before = around();

    const Unpacked unpacked = unpack_logged(archive(), dest());

    EXPECT_EQ(unpacked.outcome, "ok");
    EXPECT_EQ(unpacked.warnings, std::vector<std::string>{});
    EXPECT_EQ(tree_of(dest()), expected);
    EXPECT_EQ(around(), before);
    EXPECT_EQ(fs::equivalent(dest() / "bin/tool", dest() / "bin/tool-again"), true);
    for (const char* path : {"bin", "bin/tool", "lib/libx.so.1", "manifest.json"}) {
      struct stat st {};
      ASSERT_EQ(::stat((dest() / path).c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, kMtime) << path;
    }
  }
}

TEST_F(UnpackTest, TreeArchivedByTarComesBackTheSame) {
  const fs::path tree = root() / "tree";
  fs::create_directories(tree / "bin");
  fs::create_directories(tree / "share/doc");
  testing::write_file(tree / "bin/tool", "#!/bin/sh\necho hi\n");
  fs::permissions(tree / "bin/tool", fs::perms(0755));
  testing::write_file(tree / "share/doc/README", std::string(100000, 'r'));
  fs::permissions(tree / "share/doc", fs::perms(0700));
  fs::create_symlink("../share/doc/README", tree / "bin/readme");
  fs::create_hard_link(tree / "bin/tool", tree / "bin/tool2");
  run({"tar", "-czf", archive().string(), "-C", tree.string(), "."});

  EXPECT_EQ(unpack_logged(archive(), dest()).outcome, "ok");

  EXPECT_EQ(tree_of(dest()), tree_of(tree));
  EXPECT_TRUE(fs::equivalent(dest() / "bin/tool", dest() / "bin/tool2"));
}

struct HostileCase {
  const char* what;
  std::vector<json> entries;
  std::vector<std::string> warnings;
  std::map<std::string, std::string> unpacked;  // besides ok.txt
};

TEST_F(UnpackTest, HostileEntriesAreSkippedWithAWarningAndTheRestIsUnpacked) {
  const std::string outside_dir = outside().string();
  const HostileCase cases[] = {
      {"a path that climbs out",
       {file("../escape.txt", "x"), file("a/../../escape.txt", "x"), file("a/b/../c.txt", "x")},
       {R"(WARN Skipping archive entry "../escape.txt": the path holds "..")",
        R"(WARN Skipping archive entry "a/../../escape.txt": the path holds "..")",
        R"(WARN Skipping archive entry "a/b/../c.txt": the path holds "..")"},
       {}},
      {"an absolute path",
       {file(outside_dir + "/abs.txt", "x"), file("/abs.txt", "x")},
       {fmt::format(R"(WARN Skipping archive entry "{}/abs.txt": the path is absolute)", outside_dir),
        R"(WARN Skipping archive entry "/abs.txt": the path is absolute)"},
       {}},
      {"a link out, then a file written through it",
       {symlink("evil", "../outside"), file("evil/keep.txt", "pwned")},
       {R"(WARN Skipping archive entry "evil": its target "../outside" leads outside the destination)"},
       {{"evil", "dir 0755"}, {"evil/keep.txt", "file 0644 pwned"}}},
      {"an absolute link out, then a file written through it",
       {symlink("evil", outside_dir), file("evil/keep.txt", "pwned")},
       {fmt::format(R"(WARN Skipping archive entry "evil": its target "{}" is an absolute path)",
                    outside_dir)},
       {{"evil", "dir 0755"}, {"evil/keep.txt", "file 0644 pwned"}}},
      {"a link deep inside that climbs one level too many",
       {symlink("a/b/up", "../../../outside")},
       {R"(WARN Skipping archive entry "a/b/up": its target "../../../outside" leads outside the destination)"},
       {}},
      {"a file written through a link that stays inside",
       {symlink("lib/up", ".."), file("lib/up/ok.txt", "through")},
       {R"(WARN Skipping archive entry "lib/up/ok.txt": "lib/up" above it is a symbolic link)"},
       {{"lib", "dir 0755"}, {"lib/up", "link -> .."}}},
      {"a link that climbs out through another link",
       {symlink("lib/up", ".."), symlink("chain", "lib/up/..")},
       {R"(WARN Skipping archive entry "chain": its target "lib/up/.." holds ".." after a name)"},
       {{"lib", "dir 0755"}, {"lib/up", "link -> .."}}},
      {"a hard link to a file outside",
       {hardlink("hl", outside_dir + "/keep.txt"), hardlink("hl2", "../outside/keep.txt")},
       {fmt::format(
            R"(WARN Skipping archive entry "hl": it is a hard link to "{}/keep.txt", outside the destination)",
            outside_dir),
        R"(WARN Skipping archive entry "hl2": it is a hard link to "../outside/keep.txt", outside the destination)"},
       {}},
      {"a hard link to nothing unpacked before it",
       {hardlink("early", "late.txt"), file("late.txt", "late"), dir("d/"), hardlink("to-dir", "d")},
       {R"(WARN Skipping archive entry "early": its target "late.txt" is not a file unpacked before it)",
        R"(WARN Skipping archive entry "to-dir": its target "d" is not a file unpacked before it)"},
       {{"late.txt", "file 0644 late"}, {"d", "dir 0755"}}},
      {"a hard link that moves a link to where it leads out",
       {symlink("a/b/l", "../../ok.txt"), hardlink("top", "a/b/l")},
       {R"(WARN Skipping archive entry "top": its target "a/b/l" is a symbolic link, and at the new place its target "../../ok.txt" leads outside the destination)"},
       {{"a", "dir 0755"}, {"a/b", "dir 0755"}, {"a/b/l", "link -> ../../ok.txt"}}},
      {"devices and a FIFO",
       {special("fifo", "fifo"), special("tty", "chardev"), special("disk", "blockdev")},
       {R"(WARN Skipping archive entry "fifo": it is a FIFO)",
        R"(WARN Skipping archive entry "tty": it is a character device)",
        R"(WARN Skipping archive entry "disk": it is a block device)"},
       {}},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest());
    fs::create_directories(dest());
    std::vector<json> entries = c.entries;
    entries.push_back(file("ok.txt", "ok"));
    make_archive(archive(), entries);
    const std::map<std::string, std::string> before = around();

    const Unpacked unpacked = unpack_logged(archive(), dest());

    EXPECT_EQ(unpacked.outcome, "ok");
    EXPECT_EQ(unpacked.warnings, c.warnings);
    std::map<std::string, std::string> expected = c.unpacked;
    expected["ok.txt"] = "file 0644 ok";
    EXPECT_EQ(tree_of(dest()), expected);
    EXPECT_EQ(around(), before);
  }
}

TEST_F(UnpackTest, SpecialBitsAreDroppedAndDirectoriesStayOpenToTheirOwner) {
  make_archive(archive(), {file("setuid", "x", 04755), file("setgid", "x", 02711), file("sticky", "x", 01644),
                           dir("closed/", 0), dir("read-only/", 0555), dir("setgid-dir/", 02775),
                           file("closed/inside", "x", 0444)});

  EXPECT_EQ(unpack_logged(archive(), dest()).outcome, "ok");

  EXPECT_EQ(tree_of(dest()), (std::map<std::string, std::string>{
                                 {"setuid", "file 0755 x"},
                                 {"setgid", "file 0711 x"},
                                 {"sticky", "file 0644 x"},
                                 {"closed", "dir 0700"},
                                 {"closed/inside", "file 0444 x"},
                                 {"read-only", "dir 0755"},
                                 {"setgid-dir", "dir 0775"},
                             }));
}

TEST_F(UnpackTest, LaterEntriesReplaceEarlierOnesWithoutFollowingLinks) {
  make_archive(archive(), {file("twice.txt", "first"), file("twice.txt", "second"),
                           file("target.txt", "target"), symlink("was-link", "target.txt"),
                           file("was-link", "replaced"), dir("was-dir/"), symlink("was-dir", "target.txt")});

  EXPECT_EQ(unpack_logged(archive(), dest()).outcome, "ok");

  EXPECT_EQ(tree_of(dest()), (std::map<std::string, std::string>{
                                 {"twice.txt", "file 0644 second"},
                                 {"target.txt", "file 0644 target"},
                                 {"was-link", "file 0644 replaced"},
                                 {"was-dir", "link -> target.txt"},
                             }));
}

TEST_F(UnpackTest, EmptyArchivesAndUnusualGzipHeadersAreRead) {
  const fs::path no_entries = make_archive(root() / "no-entries.tar.gz", std::vector<json>{});
  const fs::path no_bytes = root() / "no-bytes.tar.gz";
  testing::write_file(no_bytes, run({"gzip", "-c", "/dev/null"}));
  // A header that takes more than one read of the file.
  const fs::path commented = make_archive_from(
      root() / "commented.tar.gz",
      json{{"gzip_comment", 2 * kArchiveReadBlock + 10}, {"entries", {file("a.txt", "after the comment")}}});
  const std::pair<fs::path, std::map<std::string, std::string>> cases[] = {
      {no_entries, {}},
      {no_bytes, {}},
      {commented, {{"a.txt", "file 0644 after the comment"}}},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path.filename().string());
    fs::remove_all(dest());
    fs::create_directories(dest());
    EXPECT_EQ(unpack_logged(path, dest()).outcome, "ok");
    EXPECT_EQ(tree_of(dest()), expected);
  }
}

// Where the deflate data of the gzip file `bytes` begins, after its header and optional fields.
std::size_t deflate_start(const std::string& bytes) {
  const auto flags = static_cast<unsigned char>(bytes.at(3));
  std::size_t at = 10;
  if ((flags & 0x04) != 0)
    at += 2 + static_cast<unsigned char>(bytes.at(at)) + 256 * static_cast<unsigned char>(bytes.at(at + 1));
  for (const unsigned char text_field : {0x08, 0x10}) {
    if ((flags & text_field) != 0)
      at = bytes.find('\0', at) + 1;
  }
  if ((flags & 0x02) != 0)
    at += 2;
  return at;
}

struct BrokenCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> chain;  // the error's first messages
};

TEST_F(UnpackTest, BrokenArchivesFailWithTheReadingError) {
  const std::string small = testing::read_file(
      make_archive(root() / "small.tar.gz", {file("a.txt", "hello"), file("b.txt", "world")}));
  const std::string large =
      testing::read_file(make_archive(root() / "large.tar.gz", {random_file("big.bin", 300000)}));
  const std::string plain = testing::read_file(
      make_archive_from(root() / "plain.tar", json{{"compression", "none"}, {"entries", {file("a", "x")}}}));
  testing::write_file(root() / "text", "not an archive at all, just some text\n");
  const std::string gzip_text = run({"gzip", "-c", (root() / "text").string()});
  // One byte of the second header changed, so that its checksum no longer matches.
  std::string damaged_tar = testing::read_file(make_archive_from(
      root() / "two.tar", json{{"compression", "none"}, {"entries", {file("a", "x"), file("b", "y")}}}));
  damaged_tar[1024 + 1] = 'z';
  testing::write_file(root() / "damaged.tar", damaged_tar);
  const std::string damaged = run({"gzip", "-c", (root() / "damaged.tar").string()});

  const std::size_t data = deflate_start(small);
  // A first deflate block of the reserved type 3.
  std::string corrupt = small;
  corrupt[data] = '\x07';
  std::string bad_crc = small;
  bad_crc[bad_crc.size() - 8] = static_cast<char>(bad_crc[bad_crc.size() - 8] ^ 0x55);

  const std::string unpack = "Failed to unpack toolchain bundle";
  const std::string iterate = "Failed to iterate over toolchain tarball archive";
  const BrokenCase cases[] = {
      {"no bytes at all", "", {unpack, "invalid gzip header"}},
      {"a tar archive without gzip", plain, {unpack, "invalid gzip header"}},
      {"cut inside the gzip header", small.substr(0, data - 1), {unpack, "invalid gzip header"}},
      {"cut before the first entry",
       small.substr(0, data + 2),
       {unpack, iterate, "unexpected end of gzip data"}},
      {"cut inside an entry's data",
       large.substr(0, large.size() / 2),
       {unpack, R"(Failed to unpack entry "big.bin")", "unexpected end of gzip data"}},
      {"cut before the gzip trailer",
       small.substr(0, small.size() - 4),
       {unpack, iterate, "unexpected end of gzip data"}},
      {"corrupt compressed data", corrupt, {unpack, iterate, "corrupt deflate data"}},
      {"a wrong checksum", bad_crc, {unpack, iterate, "gzip checksum mismatch"}},
      {"gzip of something else", gzip_text, {unpack, iterate}},
      {"a header with a bad checksum", damaged, {unpack, iterate, "Damaged tar archive"}},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest());
    fs::create_directories(dest());
    testing::write_file(archive(), c.bytes);

    const Result<> unpacked = unpack_archive_at(output::new_output({}), archive(), dest());

    ASSERT_FALSE(unpacked);
    const std::vector<std::string> chain = unpacked.error().chain();
    ASSERT_GE(chain.size(), c.chain.size()) << chain_of(unpacked);
    EXPECT_EQ(
        std::vector<std::string>(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(c.chain.size())),
        c.chain)
        << chain_of(unpacked);
  }
}

TEST_F(UnpackTest, AFailedWriteEndsTheUnpackingWhileTheArchiveIsStillBeingDecompressed) {
  // Many times the decompressed bytes held ahead of the disk writer, which fails after its first MiB.
  make_archive(archive(), {random_file("big.bin", 8 << 20), file("after.txt", "after")});
  const std::string outcome = unpack_with_size_limit_of_1_mib();

  EXPECT_EQ(
      outcome,
      R"(Failed to unpack toolchain bundle / Failed to unpack entry "big.bin" / File too large (os error 27))");
  EXPECT_FALSE(fs::exists(dest() / "after.txt"));
}

TEST_F(UnpackTest, NamesOfAPaxHeaderWithNoFormInTheCLocaleKeepTheirBytesWithAWarning) {
  make_archive_from(archive(), json{{"format", "pax"},
                                    {"entries",
                                     {dir("donn\u00e9es/"), file("donn\u00e9es/\u00e9t\u00e9.txt", "summer"),
                                      symlink("lien", "donn\u00e9es/\u00e9t\u00e9.txt")}}});

  const Unpacked unpacked = unpack_logged(archive(), dest());

  EXPECT_EQ(unpacked.outcome, "ok");
  EXPECT_EQ(
      unpacked.warnings,
      (std::vector<std::string>{
          "WARN Archive entry \"donn\u00e9es/\": Pathname can't be converted from UTF-8 to current locale.",
          "WARN Archive entry \"donn\u00e9es/\u00e9t\u00e9.txt\": Pathname can't be converted from UTF-8 to "
          "current locale.",
          "WARN Archive entry \"lien\": Linkname can't be converted from UTF-8 to current locale."}));
  EXPECT_EQ(tree_of(dest()), (std::map<std::string, std::string>{
                                 {"donn\u00e9es", "dir 0755"},
                                 {"donn\u00e9es/\u00e9t\u00e9.txt", "file 0644 summer"},
                                 {"lien", "link -> donn\u00e9es/\u00e9t\u00e9.txt"},
                             }));
}

TEST_F(UnpackTest, JsonModeReportsTheStartEachNewPercentAndTheEnd) {
  // Incompressible data, so that the file takes a dozen reads.
  make_archive(archive(), {random_file("data.bin", 360000)});
  const std::uint64_t size = fs::file_size(archive());
  const platform::File opened =
      platform::File::open(archive(), platform::Access::Read, platform::Creation::MustExist).value();
  const output::Output output = output::new_json_output(output::Overhead::Keep);

  const std::string written =
      testing::capture_stdout([&] { EXPECT_TRUE(unpack_archive(output, opened, dest())); });

  std::vector<std::string> kinds;
  std::vector<std::string> texts;
  std::vector<std::uint32_t> percents;
  for (const std::string& line : lines_of(written)) {
    const json message = json::parse(line);
    kinds.push_back(message["type"]);
    EXPECT_EQ(message["data"]["task"]["name"], "unpack_toolchain");
    EXPECT_EQ(message["data"]["task"]["description"], "Unpack toolchain");
    if (message["type"] == "task_progress") {
      percents.push_back(message["data"]["progress"]["progressPercentage"]);
      texts.push_back(message["data"]["progress"]["description"]);
    }
    if (message["type"] == "task_end") {
      EXPECT_EQ(message["data"]["message"], "Toolchain unpacked to " + dest().string());
    }
  }
  // A report for the start, then one per read of 32 KiB from the start of the file, since each is more
  // than a whole percent of it (the percentages themselves are `output::whole_percent`'s), rising to 100
  // with the last.
  ASSERT_GT(size, 10 * kArchiveReadBlock);
  ASSERT_LT(size, 100 * kArchiveReadBlock);
  EXPECT_EQ(percents.size(), 1 + (size + kArchiveReadBlock - 1) / kArchiveReadBlock);
  EXPECT_EQ(percents.front(), 0u);
  EXPECT_EQ(std::ranges::adjacent_find(percents, std::greater_equal<>()), percents.end());
  EXPECT_EQ(percents.back(), 100u);
  EXPECT_EQ(texts, std::vector<std::string>(percents.size(), "Unpack to " + dest().string()));
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), "task_begin");
  EXPECT_EQ(kinds.back(), "task_end");
  EXPECT_EQ(kinds.size(), percents.size() + 2);
}

TEST_F(UnpackTest, FailedUnpackingLeavesItsTaskUnfinished) {
  const output::Output output = output::new_json_output(output::Overhead::Keep);
  Result<> unpacked;
  const std::string written = testing::capture_stdout(
      [&] { unpacked = unpack_archive_at(output, root() / "missing.tar.gz", dest()); });

  EXPECT_EQ(chain_of(unpacked),
            "Failed to unpack toolchain bundle / Failed to open toolchain tarball / "
            "Failed to open file: No such file or directory (os error 2)");
  std::vector<std::string> kinds;
  for (const std::string& line : lines_of(written))
    kinds.push_back(json::parse(line)["type"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"task_begin", "task_progress"}));
}

// Entries enough for the unpacking to hand files to its writing threads, spread over a few folders, and
// the tree they unpack to.
std::vector<json> many_files(int count) {
  std::vector<json> entries;
  for (int i = 0; i < count; ++i)
    entries.push_back(file(fmt::format("many{}/f{}", i % 4, i), std::to_string(i)));
  return entries;
}
std::map<std::string, std::string> many_files_tree(int count) {
  std::map<std::string, std::string> tree;
  for (int i = 0; i < count; ++i) {
    tree[fmt::format("many{}", i % 4)] = "dir 0755";
    tree[fmt::format("many{}/f{}", i % 4, i)] = "file 0644 " + std::to_string(i);
  }
  return tree;
}

// Whether `a` and `b` are one file or link (a link not followed).
bool same_entry(const fs::path& a, const fs::path& b) {
  struct stat first {};
  struct stat second {};
  return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Archives with no file before the entries that matter, and with enough before them that they are
// written by the writing threads.
constexpr int kFilesBefore[] = {0, 100};

struct ReplacedCase {
  const char* earlier_kind;
  std::vector<json> earlier;
  const char* later_kind;
  json later;
  std::map<std::string, std::string> unpacked;  // besides t.txt and after.txt; empty when it fails
  std::string error;
};

TEST_F(UnpackTest, EachKindOfEntryReplacesEachKindInArchiveOrder) {
  const std::vector<std::pair<const char*, std::vector<json>>> earlier = {
      {"a file", {file("x", "old")}},
      {"a link", {symlink("x", "t.txt")}},
      {"an empty folder", {dir("x/")}},
      {"a hard link", {hardlink("x", "t.txt")}},
      {"a folder with a file", {dir("x/"), file("x/in", "in")}},
  };
  const std::vector<std::pair<const char*, json>> later = {
      {"a file", file("x", "new", 0600)},
      {"a link", symlink("x", "t.txt")},
      {"a folder", dir("x/", 0750)},
      {"a hard link", hardlink("x", "t.txt")},
  };
  const std::map<std::string, std::map<std::string, std::string>> replaced = {
      {"a file", {{"x", "file 0600 new"}}},
      {"a link", {{"x", "link -> t.txt"}}},
      {"a folder", {{"x", "dir 0750"}}},
      {"a hard link", {{"x", "file 0644 t"}}},
  };
  for (const int before : kFilesBefore) {
    for (const auto& [earlier_kind, earlier_entries] : earlier) {
      for (const auto& [later_kind, later_entry] : later) {
        SCOPED_TRACE(fmt::format("{} files before, {} replaced by {}", before, earlier_kind, later_kind));
        const bool full_folder = std::string_view(earlier_kind) == "a folder with a file";
        const bool folder = std::string_view(later_kind) == "a folder";
        fs::remove_all(dest());
        fs::create_directories(dest());
        std::vector<json> entries = many_files(before);
        entries.push_back(file("t.txt", "t"));
        entries.insert(entries.end(), earlier_entries.begin(), earlier_entries.end());
        entries.push_back(later_entry);
        entries.push_back(file("after.txt", "after"));
        make_archive(archive(), entries);

        const Unpacked unpacked = unpack_logged(archive(), dest());

        if (full_folder && !folder) {
          // A folder that still holds something stays; the entry fails.
          EXPECT_EQ(
              unpacked.outcome,
              "Failed to unpack toolchain bundle / Failed to unpack entry \"x\" / Can't replace existing "
              "directory with non-directory / Directory not empty (os error 39)");
          continue;
        }
        EXPECT_EQ(unpacked.outcome, "ok");
        std::map<std::string, std::string> expected = many_files_tree(before);
        expected.merge(std::map<std::string, std::string>(replaced.at(later_kind)));
        if (full_folder)
          expected["x/in"] = "file 0644 in";
        expected["t.txt"] = "file 0644 t";
        expected["after.txt"] = "file 0644 after";
        EXPECT_EQ(tree_of(dest()), expected);
        // A file that replaces a hard link is a new file: the one it shared stays as it was.
        EXPECT_EQ(same_entry(dest() / "x", dest() / "t.txt"), std::string_view(later_kind) == "a hard link");
      }
    }
  }
}

TEST_F(UnpackTest, HardLinksShareTheFileOrLinkTheyNameWhoeverWroteIt) {
  for (const int before : kFilesBefore) {
    SCOPED_TRACE(before);
    fs::remove_all(dest());
    fs::create_directories(dest());
    // The links come right after the file, which a writing thread may still be writing.
    std::vector<json> entries = many_files(before);
    for (const json& entry :
         {file("z/last", "L", 0750), hardlink("z/hl", "z/last"), hardlink("top", "z/last"),
          symlink("z/l", "last"), hardlink("z/l2", "z/l"), hardlink("up", "z/l")})
      entries.push_back(entry);
    make_archive(archive(), entries);

    const Unpacked unpacked = unpack_logged(archive(), dest());

    EXPECT_EQ(unpacked.outcome, "ok");
    EXPECT_EQ(unpacked.warnings, std::vector<std::string>{});
    std::map<std::string, std::string> expected = many_files_tree(before);
    expected.merge(std::map<std::string, std::string>{{"z", "dir 0755"},
                                                      {"z/last", "file 0750 L"},
                                                      {"z/hl", "file 0750 L"},
                                                      {"top", "file 0750 L"},
                                                      {"z/l", "link -> last"},
                                                      {"z/l2", "link -> last"},
                                                      {"up", "link -> last"}});
    EXPECT_EQ(tree_of(dest()), expected);
    EXPECT_TRUE(same_entry(dest() / "z/last", dest() / "z/hl"));
    EXPECT_TRUE(same_entry(dest() / "z/last", dest() / "top"));
    EXPECT_TRUE(same_entry(dest() / "z/l", dest() / "z/l2"));
    EXPECT_TRUE(same_entry(dest() / "z/l", dest() / "up"));
  }
}

TEST_F(UnpackTest, NothingIsWrittenThroughALinkWhoeverMadeIt) {
  for (const int before : kFilesBefore) {
    SCOPED_TRACE(before);
    fs::remove_all(dest());
    fs::create_directories(dest());
    // A link that the archive did not make (none can be there, but the writing does not rely on it).
    fs::create_symlink(outside(), dest() / "planted");
    std::vector<json> entries = many_files(before);
    for (const json& entry :
         {symlink("lib/up", ".."), file("lib/up/ok.txt", "through"), symlink("evil", "../outside"),
          file("evil/keep.txt", "pwned"), file("planted/keep.txt", "pwned")})
      entries.push_back(entry);
    make_archive(archive(), entries);
    const std::map<std::string, std::string> before_tree = around();

    const Unpacked unpacked = unpack_logged(archive(), dest());

    EXPECT_EQ(
        unpacked.outcome,
        "Failed to unpack toolchain bundle / Failed to unpack entry \"planted/keep.txt\" / Not a directory "
        "(os error 20)");
    EXPECT_EQ(
        unpacked.warnings,
        (std::vector<std::string>{
            R"(WARN Skipping archive entry "lib/up/ok.txt": "lib/up" above it is a symbolic link)",
            R"(WARN Skipping archive entry "evil": its target "../outside" leads outside the destination)"}));
    EXPECT_EQ(around(), before_tree);
    EXPECT_EQ(testing::read_file(dest() / "evil/keep.txt"), "pwned");
  }
}

TEST_F(UnpackTest, LargeFilesAmongManySmallOnesAreUnpackedWhole) {
  // Files of several pieces each, in folders whose small files the writing threads are busy with.
  const fs::path tree = root() / "tree";
  std::mt19937 random(3);
  for (int i = 0; i < 300; ++i) {
    const fs::path folder = tree / fmt::format("d{}", i % 7);
    fs::create_directories(folder);
    const std::size_t size =
        i % 50 == 7 ? (3U << 20) + static_cast<std::size_t>(i) : 100 + static_cast<std::size_t>(i);
    std::string data(size, '\0');
    for (char& byte : data)
      byte = static_cast<char>(random());
    testing::write_file(folder / fmt::format("f{}", i), data);
  }
  run({"tar", "-czf", archive().string(), "-C", tree.string(), "."});

  EXPECT_EQ(unpack_logged(archive(), dest()).outcome, "ok");

  EXPECT_EQ(tree_of(dest()), tree_of(tree));
}

TEST_F(UnpackTest, AFailedWriteInAWritingThreadEndsTheUnpackingWithTheFirstFailedEntrysError) {
  // Two files that cannot be written whole, in folders of their own, among many small ones: whichever
  // thread fails first, the failure is the earlier entry's.
  std::vector<json> entries = many_files(100);
  entries.push_back(random_file("a/big1.bin", 2 << 20));
  for (const json& entry : many_files(300))
    entries.push_back(entry);
  entries.push_back(random_file("b/big2.bin", 2 << 20));
  for (const json& entry : many_files(300))
    entries.push_back(entry);
  make_archive(archive(), entries);

  const std::string outcome = unpack_with_size_limit_of_1_mib();

  EXPECT_EQ(
      outcome,
      R"(Failed to unpack toolchain bundle / Failed to unpack entry "a/big1.bin" / File too large (os error 27))");
}

// What the walk from `root` down the folders `names` finds at its end, a link never followed: the mode
// and content of the file `leaf`, or the mode of the folder when `leaf` is empty.
std::string deep_entry(const fs::path& root, const std::vector<std::string>& names, const std::string& leaf) {
  int current = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const std::string& name : names) {
    const int next = ::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(current);
    if (next < 0)
      return "missing folder";
    current = next;
  }
  struct stat st {};
  std::string found = "missing";
  if (leaf.empty() ? ::fstat(current, &st) == 0
                   : ::fstatat(current, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    found = fmt::format("{:04o}", st.st_mode & 07777);
    if (!leaf.empty()) {
      const int fd = ::openat(current, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      char buffer[64] = {};
      found += " " + std::string(buffer, static_cast<std::size_t>(
                                             std::max<ssize_t>(::read(fd, buffer, sizeof buffer), 0)));
      ::close(fd);
    }
  }
  ::close(current);
  return found;
}

TEST_F(UnpackTest, PathsLongerThanTheSystemTakesAtOnceAreUnpackedWithFewDescriptors) {
  // 700 folders of six letters each: a path of 4900 bytes, past PATH_MAX.
  std::vector<std::string> names(700, "folder");
  std::string deep;
  for (const std::string& name : names)
    deep += name + "/";
  ASSERT_GT(deep.size(), std::size_t{PATH_MAX});
  std::vector<json> entries = many_files(100);
  for (const json& entry : {file(deep + "leaf", "bottom", 0640), dir(deep, 0750),
                            hardlink("top", deep + "leaf"), file(deep + "after", "after")})
    entries.push_back(entry);
  make_archive_from(archive(), json{{"format", "pax"}, {"entries", entries}});

  const std::string outcome = testing::in_child([&] {
    constexpr rlim_t kLimit = 64;
    const rlimit descriptors{kLimit, kLimit};
    ::setrlimit(RLIMIT_NOFILE, &descriptors);
    return chain_of(unpack_archive_at(output::new_output({}), archive(), dest()));
  });

  EXPECT_EQ(outcome, "ok");
  EXPECT_EQ(deep_entry(dest(), names, "leaf"), "0640 bottom");
  EXPECT_EQ(deep_entry(dest(), names, "after"), "0644 after");
  EXPECT_EQ(deep_entry(dest(), names, ""), "0750");
  EXPECT_EQ(testing::read_file(dest() / "top"), "bottom");
  // Deeper than the standard library's removal reaches.
  run({"rm", "-rf", dest().string()});
}

TEST_F(UnpackTest, TheOpenFileIsUnpackedFromItsStartWhateverIsNowAtItsPath) {
  make_archive(archive(), {file("verified.txt", "verified")});
  const platform::File opened =
      platform::File::open(archive(), platform::Access::Read, platform::Creation::MustExist).value();
  ASSERT_TRUE(opened.seek(0, platform::Whence::End));
  const fs::path other = make_archive(root() / "other.tar.gz", {file("swapped.txt", "swapped")});
  fs::rename(other, archive());

  EXPECT_TRUE(unpack_archive(output::new_output({}), opened, dest()));

  EXPECT_EQ(tree_of(dest()), (std::map<std::string, std::string>{{"verified.txt", "file 0644 verified"}}));
}

TEST_F(UnpackTest, AReportThatCannotBeWrittenEndsTheUnpackingWithTheOutputsError) {
  make_archive(archive(), {random_file("data.bin", 200000)});
  // The first two messages (task_begin and the report of 0) fit below the size limit of standard output;
  // the next report does not. The task's identifier and the paths keep their length between runs.
  const std::string first_run = testing::in_child([&] {
    return testing::capture_stdout(
        [&] { (void)unpack_archive_at(output::new_json_output(output::Overhead::Keep), archive(), dest()); });
  });
  const std::vector<std::string> lines = lines_of(first_run);
  ASSERT_GE(lines.size(), 3u);
  const std::size_t limit = lines[0].size() + lines[1].size() + 2;
  fs::remove_all(dest());
  fs::create_directories(dest());

  const std::string outcome = testing::in_child([&] {
    const int out = ::open((root() / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::close(out);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit size_limit{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &size_limit);
    return chain_of(unpack_archive_at(output::new_json_output(output::Overhead::Keep), archive(), dest()));
  });

  EXPECT_EQ(outcome.substr(0, outcome.find(" / ")), "Failed to serialize and write object to stream");
  EXPECT_EQ(lines_of(testing::read_file(root() / "stdout")).size(), 2u);
}

TEST(ReportArchiveRead, ReportsTheWholePercentageWhenItChanges) {
  struct Case {
    std::uint64_t total;
    std::size_t file_size;
    std::size_t read_size;
    std::vector<std::string> reports;  // "percent text" per task_progress message
  };
  const Case cases[] = {
      {10, 10, 10, {"100 t"}},
      {10, 10, 4, {"40 t", "80 t", "100 t"}},
      {3, 3, 1, {"33 t", "66 t", "100 t"}},
      {1000, 3, 1, {}},                       // below one percent: still 0, as reported at the start
      {0, 0, 1, {}},                          // 0 / 0 is not a number: 0
      {0, 1, 1, {"4294967295 t"}},            // a file that grew from nothing: clamped
      {2, 3, 1, {"50 t", "100 t", "150 t"}},  // a file that grew
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    const output::Output output = output::new_json_output(output::Overhead::Keep);
    const std::string written = testing::capture_stdout([&] {
      output::TaskHandle task = output::start_task(output, "unpack_toolchain", "Unpack toolchain").value();
      ArchiveProgressReader reader;
      reader.total = c.total;
      reader.task = &task;
      reader.text = "t";
      // The reads of the file, as the unpacking makes them, and the empty one at its end.
      for (std::size_t done = 0; done < c.file_size; done += c.read_size)
        ASSERT_TRUE(report_archive_read(reader, std::min(c.read_size, c.file_size - done)));
      ASSERT_TRUE(report_archive_read(reader, 0));
      EXPECT_EQ(reader.bytes_read, c.file_size);
    });
    std::vector<std::string> reports;
    for (const std::string& line : lines_of(written)) {
      const json message = json::parse(line);
      if (message["type"] == "task_progress")
        reports.push_back(fmt::format("{} {}",
                                      message["data"]["progress"]["progressPercentage"].get<std::uint64_t>(),
                                      message["data"]["progress"]["description"].get<std::string>()));
    }
    EXPECT_EQ(reports, c.reports);
  }
}

version::VersionInfo sample_version() {
  return {.name = "quendal-toolchain-manager",
          .version = "0.14.1",
          .commit_hash = std::string(40, 'a'),
          .commit_date = "2026-12-01",
          .host = "x86_64-unknown-linux-gnu",
          .build_timestamp = "2026-12-01T10:00:00.000000Z",
          .classification = "xol-external",
          .dependencies = std::nullopt};
}

std::string compact_form(const version::VersionInfo& info) {
  std::ostringstream out;
  EXPECT_TRUE(version::write_version_info(info, out));
  return out.str();
}

TEST_F(UnpackTest, ManagerVersionReplacesWhatTheArchiveLeftWithoutFollowingIt) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> leave;
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}},
      {"a file", [](const fs::path& path) { testing::write_file(path, "old"); }},
      {"a link to a file outside",
       [this](const fs::path& path) { fs::create_symlink(outside() / "keep.txt", path); }},
      {"a link to a missing file outside",
       [this](const fs::path& path) { fs::create_symlink(outside() / "new.txt", path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest());
    fs::create_directories(dest());
    c.leave(dest() / ".manager-version");
    const std::map<std::string, std::string> before = around();

    EXPECT_EQ(chain_of(write_manager_version(dest(), sample_version())), "ok");

    EXPECT_EQ(tree_of(dest()), (std::map<std::string, std::string>{
                                   {".manager-version", "file 0644 " + compact_form(sample_version())}}));
    EXPECT_EQ(around(), before);
  }
}

TEST_F(UnpackTest, ManagerVersionFromAnArchiveIsReplacedNotWrittenThrough) {
  make_archive(archive(), {file("manifest.json", "{}"), symlink(".manager-version", "manifest.json"),
                           symlink("bin/.manager-version", "../../../outside/keep.txt")});
  const std::map<std::string, std::string> before = around();
  ASSERT_EQ(unpack_logged(archive(), dest()).outcome, "ok");

  EXPECT_EQ(chain_of(write_manager_version(dest(), sample_version())), "ok");

  EXPECT_EQ(tree_of(dest()), (std::map<std::string, std::string>{
                                 {"manifest.json", "file 0644 {}"},
                                 {".manager-version", "file 0644 " + compact_form(sample_version())},
                             }));
  EXPECT_EQ(around(), before);
}

TEST_F(UnpackTest, ManagerVersionErrors) {
  EXPECT_EQ(chain_of(write_manager_version(root() / "missing", sample_version())),
            fmt::format("Failed to write to toolchain manager version file {}/.manager-version / "
                        "No such file or directory (os error 2)",
                        (root() / "missing").string()));

  // A directory that the archive left there is the archive's, contents and all: never replaced.
  for (const bool empty : {true, false}) {
    SCOPED_TRACE(empty);
    fs::remove_all(dest());
    fs::create_directories(dest() / ".manager-version");
    if (!empty)
      testing::write_file(dest() / ".manager-version" / "f", "f");
    const std::map<std::string, std::string> before = tree_of(dest());
    EXPECT_EQ(chain_of(write_manager_version(dest(), sample_version())),
              fmt::format("Failed to write to toolchain manager version file {}/.manager-version / "
                          "Is a directory (os error 21)",
                          dest().string()));
    EXPECT_EQ(tree_of(dest()), before);
  }
  fs::remove_all(dest());
  fs::create_directories(dest());

  version::VersionInfo invalid = sample_version();
  invalid.name = "bad \xff name";
  std::ostringstream ignored;
  const Result<> writer_error = version::write_version_info(invalid, ignored);
  ASSERT_FALSE(writer_error);
  EXPECT_EQ(chain_of(write_manager_version(dest(), invalid)), chain_of(writer_error));
  EXPECT_FALSE(fs::exists(dest() / ".manager-version"));
}

}  // namespace
}  // namespace quendal::install
