/*
 * Checks the cache that keeps the text of a toolchain index on disk, one file for each URL. The
 * URL determines the path of the file below QUENDAL_HOME; writing replaces that file as a whole,
 * and reading locks it, checks it and parses it. The fixture points QUENDAL_HOME into a temporary
 * folder, so the tests do not share a cache. The last tests run a second party next to the test to
 * show how readers and writers wait for each other's lock.
 */
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <quendal/common/platform/fs.hpp>
#include <quendal/testing/child_process.hpp>
#include <quendal/testing/files.hpp>
#include <quendal/testing/locks.hpp>
#include <quendal/testing/scoped_env.hpp>
#include <quendal/testing/temp_dir.hpp>
#include <quendal/toolchain_manager/index/index.hpp>
#include <quendal/toolchain_manager/locked_file/locked_file.hpp>

namespace quendal::index {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Both texts are valid and use the same json_api_version, so V1 and V2 refer to the content only.
// A test tells from the key which text it got.
constexpr std::string_view kIndexV1 =
    R"([{"json_api_version": 2, "key": "v1.0", "metadata": ["1", "a", "b"]}])";
constexpr std::string_view kIndexV2 =
    R"([{"json_api_version": 2, "key": "v2.0", "metadata": ["2", "c", "d"]}])";

// Uses EXPECT because the ASSERT macros return without a value and cannot be used in a function
// that returns one. The texts passed in have to be valid URLs.
url::Url parse_url(std::string_view text) {
  auto parsed = url::Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

// Gives the error chain, outermost first, or just the number of entries, which is enough to show
// that an expected failure did not happen.
std::string describe(const Result<ToolchainIndex>& result) {
  if (!result)
    return fmt::format("{}", fmt::join(result.error().chain(), " / "));
  return fmt::format("{} entries", result->entries.size());
}

class IndexCacheTest : public ::testing::Test {
 protected:
  // Spelled out here instead of asking the code under test, so that a change of the cache's
  // location is noticed.
  fs::path cache_folder() const { return home_ / "cache" / "quendal-toolchain-manager" / "toolchain-index"; }

  // Asking for the path also creates the cache folder, which lets tests place files at the result
  // straight away.
  fs::path path_of(const url::Url& index_url) const {
    auto path = index_cache_path(index_url);
    EXPECT_TRUE(path) << path.error().message();
    return path.value_or(fs::path());
  }

  // The order of these members matters: home_ is built from dir_, and home_env_ publishes home_
  // before a test body runs.
  testing::TempDir dir_;
  fs::path home_ = dir_.path() / "home";
  testing::ScopedEnv home_env_{"QUENDAL_HOME", home_.string()};
  url::Url url_ = parse_url("https://downloads.example/.pc-tools/index.json");
};

// Ten bytes give twenty hex digits, whatever the length of the digest.
TEST(HexDigestPrefix, FirstTenBytesInLowerCase) {
  // Longer than needed, with bytes counting up from 0xF0, so the expected text shows that the
  // first ten are taken and in which order.
  std::vector<std::uint8_t> sha512(64);
  for (std::size_t i = 0; i < sha512.size(); ++i)
    sha512[i] = static_cast<std::uint8_t>(0xF0 + i);
  struct Case {
    std::vector<std::uint8_t> digest;
    const char* expected;
  };
  const Case cases[] = {
      // SHA-256 of "abc".
      {{0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23},
       "ba7816bf8f01cfea4141"},
      {sha512, "f0f1f2f3f4f5f6f7f8f9"},
      {{0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x20, 0xff, 0x00}, "000a0b0c0d0e0f1020ff"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hex_digest_prefix(c.digest), c.expected);
}

// The name is the host, a hyphen and the digest, or the digest alone if the URL has no host. Upper
// case, the default port 443 and "a/.." vanish before hashing, but the query stays, so "?b=1" and
// "?b=2" get different files. A port such as 8080 does not appear in the name.
TEST_F(IndexCacheTest, FileNamedAfterHostAndDigestOfTheNormalisedUrl) {
  struct Case {
    const char* url;
    const char* name;
  };
  // The digests are SHA-256 of the normalised texts, computed independently.
  const Case cases[] = {
      {"https://downloads.example/.pc-tools/index.json", "downloads.example-af283f0397b54e7cc76d"},
      {"HTTPS://Downloads.Example:443/a/../index.json?b=1", "downloads.example-645fa9c3f345514c4f48"},
      {"https://downloads.example/index.json?b=2", "downloads.example-d79549ed328109ef8015"},
      {"file:///srv/index.json", "70fab638509d91ffaa63"},
      {"FILE://OtherHost/srv/index.json", "otherhost-54e0fc3c75ff6e63d41d"},
      {"http://[::1]:8080/i", "[::1]-fd84508cb593f7ec52de"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(path_of(parse_url(c.url)), cache_folder() / c.name);
  }
  // Nothing was written to the cache, so the folder exists only because a path was asked for.
  EXPECT_TRUE(fs::is_directory(cache_folder()));
}

TEST_F(IndexCacheTest, CacheFolderThatCannotBeMade) {
  write_file(dir_.path() / "plain", "");
  // Replaces the fixture's setting for this test. A folder cannot be created below a plain file,
  // whichever user runs the test.
  testing::ScopedEnv home_is_a_file("QUENDAL_HOME", (dir_.path() / "plain").string());
  const auto path = index_cache_path(url_);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().chain(), (std::vector<std::string>{"Failed to create directory path to cache",
                                                            "Not a directory (os error 20)"}));
  EXPECT_EQ(describe(read_cached_index(url_)),
            "Failed to get cache / Failed to create directory path to cache / Not a directory (os error 20)");
}

TEST_F(IndexCacheTest, CachedCopiesThatCannotBeRead) {
  struct Case {
    const char* name;
    // Puts something unusable at the cache path, or leaves the path empty for the missing case.
    std::function<void(const fs::path&)> prepare;
    std::string expected;
  };
  // Opening a FIFO for reading normally blocks until a writer appears, so that case would hang if
  // the open waited. Failures to get the text and failures to parse it have different outer
  // messages. Column 24 is the closing brace of the entry, right after the unknown version 9.
  const Case cases[] = {
      {"missing", [](const fs::path&) {},
       "Failed to get cache / Failed to open file for cache / Failed to open file: No such file or directory "
       "(os "
       "error 2)"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); },
       "Failed to get cache / Failed to open file for cache / Failed to open file: Is a directory (os error "
       "21)"},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "Failed to get cache / Failed to open file for cache / Failed to open file: not a regular file"},
      {"not UTF-8", [](const fs::path& p) { write_file(p, "[\"\xff\"]"); },
       "Failed to get cache / Failed to read from cache / stream did not contain valid UTF-8"},
      {"not an index", [](const fs::path& p) { write_file(p, "[{\"json_api_version\": 9}]"); },
       "Failed to parse cached index / Unknown json api version at line 1 column 24"},
      {"empty", [](const fs::path& p) { write_file(p, ""); },
       "Failed to parse cached index / EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = path_of(url_);
    c.prepare(path);
    EXPECT_EQ(describe(read_cached_index(url_)), c.expected);
    // remove_all copes with a folder, a file and a missing path alike, so the next case starts
    // from nothing.
    fs::remove_all(path);
  }
}

// The URLs differ only in their query. Writing the second must not touch the copy of the first.
TEST_F(IndexCacheTest, WrittenTextIsReadBackForItsUrlOnly) {
  const url::Url other = parse_url("https://downloads.example/.pc-tools/index.json?fresh");
  ASSERT_TRUE(write_cached_index(url_, kIndexV1));
  ASSERT_TRUE(write_cached_index(other, kIndexV2));
  EXPECT_EQ(read_file(path_of(url_)), kIndexV1);
  EXPECT_EQ(read_file(path_of(other)), kIndexV2);

  const auto cached = read_cached_index(url_);
  ASSERT_TRUE(cached) << describe(cached);
  EXPECT_EQ(cached->index_url, url_);
  // Stops the test if the count is wrong, since the next line reads the first entry.
  ASSERT_EQ(cached->entries.size(), 1u);
  EXPECT_EQ(std::get<ToolchainIndexEntryV2>(cached->entries[0]).key, "v1.0");
}

// The old file is replaced, never emptied or rewritten in place: whoever still reads it reads it whole.
TEST_F(IndexCacheTest, ReplacementLeavesTheOldFileWhole) {
  ASSERT_TRUE(write_cached_index(url_, kIndexV1));
  const fs::path path = path_of(url_);
  // Opened before the replacement but read only after it. The open handle stays with the old file
  // even when the path leads to a new one, whereas a rewrite in place would show up here.
  auto old_file = platform::File::open(path, platform::Access::Read, platform::Creation::MustExist);
  ASSERT_TRUE(old_file);
  ASSERT_TRUE(write_cached_index(url_, kIndexV2));
  EXPECT_EQ(old_file->read_to_end().value(), kIndexV1);
  EXPECT_EQ(read_file(path), kIndexV2);
}

TEST_F(IndexCacheTest, FailedWriteKeepsThePreviousCopy) {
  ASSERT_TRUE(write_cached_index(url_, kIndexV1));
  // A file-size limit below the new text makes the write fail part way, whoever runs the test.
  const std::string outcome = testing::in_child([&] {
    // By default this signal ends the process when the limit is exceeded. Ignored, it lets the
    // write return an error that the code can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    // Sixteen bytes are fewer than the index text has. The limit applies to the whole process,
    // which is why it is set in a child.
    const rlimit limit{16, 16};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
      return std::string("setrlimit failed");
    const auto written = write_cached_index(url_, kIndexV2);
    return written ? std::string("written") : written.error().message();
  });
  EXPECT_EQ(outcome, "Failed to write data to cache");
  EXPECT_EQ(read_file(path_of(url_)), kIndexV1);
  // Counts everything in the cache folder: the earlier copy is the one entry, so the failed write
  // left no partial file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache_folder()), fs::directory_iterator()), 1);
}

TEST_F(IndexCacheTest, WriterWaitsForTheLockOfTheCopyBeingRead) {
  if (!fs::exists("/proc/locks"))
    GTEST_SKIP() << "no /proc/locks to see a waiting lock request";
  ASSERT_TRUE(write_cached_index(url_, kIndexV1));
  const fs::path path = path_of(url_);
  // Holds the lock in the way a reader would while it is using the copy.
  auto reader = locked_file::open_locked_existing(path);
  ASSERT_TRUE(reader);
  testing::OtherRun writer([&] {
    const auto written = write_cached_index(url_, kIndexV2);
    return written ? std::string("written") : written.error().message();
  });
  // Waits until the writer is really blocked. Without this the next check could pass just because
  // the writer had not started yet.
  ASSERT_TRUE(testing::wait_until_blocked(testing::lock_key_of(path)));
  EXPECT_EQ(read_file(path), kIndexV1);
  // Releases the lock, and has to come before finish(), which would otherwise wait for a writer
  // that cannot go on.
  reader->close().value();
  EXPECT_EQ(writer.finish(), "written");
  EXPECT_EQ(read_file(path), kIndexV2);
}

TEST_F(IndexCacheTest, ReaderThatWaitedOnAReplacedCopyReadsTheNewOne) {
  if (!fs::exists("/proc/locks"))
    GTEST_SKIP() << "no /proc/locks to see a waiting lock request";
  ASSERT_TRUE(write_cached_index(url_, kIndexV1));
  const fs::path path = path_of(url_);
  // Taken before the replacement, because afterwards the path leads to a different file with a
  // different key.
  const std::string old_key = testing::lock_key_of(path);
  auto writer = locked_file::open_locked_existing(path);
  ASSERT_TRUE(writer);
  testing::OtherRun reader([&] {
    const auto cached = read_cached_index(url_);
    if (!cached)
      return describe(cached);
    return std::get<ToolchainIndexEntryV2>(cached->entries.at(0)).key;
  });
  ASSERT_TRUE(testing::wait_until_blocked(old_key));
  // Replaces the file directly, as this test already holds the lock that a normal write would wait
  // for. It must happen before the lock is released: the reader then gets the lock of a file that
  // is no longer at the path and has to open the new one.
  ASSERT_TRUE(platform::atomic_replace_file(path, kIndexV2));
  writer->close().value();
  EXPECT_EQ(reader.finish(), "v2.0");
}

}  // namespace
}  // namespace quendal::index
