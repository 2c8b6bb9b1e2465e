/*
 * Runs fetch_index against a file: URL inside a temporary folder and checks what it returns, what
 * it prints and what it leaves in the cache file. The fixture points QUENDAL_HOME into the same
 * folder, so the cache is separate for each test. The tables delete the served file and the cached
 * copy before each case and then set up the new state, so no case depends on the one before it.
 * Entries are identified by key: v2.0 usually stands for the served index and v1.0 for the cached
 * one.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <optional>
#include <quendal/testing/child_process.hpp>
#include <quendal/testing/files.hpp>
#include <quendal/testing/scoped_env.hpp>
#include <quendal/testing/temp_dir.hpp>
#include <quendal/toolchain_manager/index/index.hpp>

namespace quendal::index {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// This is 10485760 bytes, the number that the "too large" message further down spells out, so the
// two have to change together.
constexpr std::size_t kLimit = std::size_t{10} * 1024 * 1024;

// Doubled braces are how fmt writes a literal brace. The key is pasted in unescaped, so it must
// not contain quotes or backslashes.
std::string index_of(std::string_view key) {
  return fmt::format(R"([{{"json_api_version": 2, "key": "{}", "metadata": ["1", "a", "b"]}}])", key);
}

// A readable index of exactly `size` bytes.
std::string index_of_size(std::size_t size) {
  // The padding goes in right after the opening bracket, where JSON allows blanks, so the document
  // stays readable at any size. The unpadded text is 69 bytes, so the limit needs 10485691 spaces.
  // A size below 69 would wrap the unsigned subtraction.
  std::string text = index_of("v9.9");
  text.insert(1, size - text.size(), ' ');
  return text;
}

// What a fetch gave: the keys of its entries, or its error chain; and what it printed.
struct Outcome {
  // Keys are joined with no separator, and error messages with " / " from the outermost inwards.
  std::string result;
  std::string printed;
};

class IndexFetchTest : public ::testing::Test {
 protected:
  // The served file does not exist yet at this point; the URL is made from the path alone. A
  // failed ASSERT here keeps the test body from running.
  void SetUp() override {
    auto parsed = url::from_file_path(served_);
    ASSERT_TRUE(parsed);
    url_ = *parsed;
  }

  // The configuration is built on each call from the current url_, so a test may replace url_
  // before fetching.
  Outcome fetch(const output::Output& output) const {
    config::Config configuration{dir_.path() / "tvx", url_};
    Outcome outcome;
    // The return in the error branch leaves only the lambda, so the captured output is still
    // stored in the outcome.
    outcome.printed = testing::capture_stdout([&] {
      const auto fetched = fetch_index(configuration, output);
      if (!fetched) {
        outcome.result = fmt::format("{}", fmt::join(fetched.error().chain(), " / "));
        return;
      }
      EXPECT_EQ(fetched->index_url, url_);
      for (const ToolchainIndexEntry& entry : fetched->entries)
        outcome.result += std::get<ToolchainIndexEntryV2>(entry).key;
    });
    return outcome;
  }

  Outcome fetch() const { return fetch(output::new_output({})); }

  // Worked out afresh on each call, because it depends on url_, which one test changes.
  fs::path cache_path() const { return index_cache_path(url_).value(); }

  // The cache file's content, or none when there is no cache file.
  std::optional<std::string> cached_text() const {
    if (!fs::exists(cache_path()))
      return std::nullopt;
    return read_file(cache_path());
  }

  // Declaration order matters: the two members below build their paths from dir_, and destruction
  // runs in reverse, so home_env_ goes before the folder does.
  testing::TempDir dir_;
  testing::ScopedEnv home_env_{"QUENDAL_HOME", (dir_.path() / "home").string()};
  fs::path served_ = dir_.path() / "index.json";
  // A placeholder until SetUp replaces it.
  url::Url url_ = url::Url::parse("file:///").value();
};

TEST_F(IndexFetchTest, FetchedOrCachedIndex) {
  constexpr const char* kDownloadWarning = "Warning: Failed to download index (using cache instead)\n";
  constexpr const char* kParseWarning = "Warning: Failed to parse index (using cache instead)\n";
  struct Case {
    const char* name;
    std::optional<std::string> served;  // none: no file
    std::optional<std::string> cached;  // none: no cache file
    const char* result;
    const char* printed;
    std::optional<std::string> cache_after;  // none: no cache file
  };
  const std::string fresh = index_of("v2.0");
  const std::string old = index_of("v1.0");
  const std::string largest = index_of_size(kLimit);
  // The limit is inclusive: kLimit bytes are accepted and one more falls back to the cache. The
  // byte 0xC3 opens a two-byte UTF-8 sequence, but a quote follows it, so the text is invalid. The
  // late failure is made by cutting the final bracket off a good index and adding an element of
  // version 3. The key "latest" passes here because fetching does not check the form of keys.
  const Case cases[] = {
      {"served", fresh, std::nullopt, "v2.0", "", fresh},
      {"served over an old cache", fresh, old, "v2.0", "", fresh},
      {"largest allowed", largest, std::nullopt, "v9.9", "", largest},
      {"missing, cached", std::nullopt, old, "v1.0", kDownloadWarning, old},
      {"too large, cached", index_of_size(kLimit + 1), old, "v1.0", kDownloadWarning, old},
      {"not UTF-8, cached", "[\"\xc3\"]", old, "v1.0", kDownloadWarning, old},
      // A document that fails late is not cached, so the older copy stays.
      {"unknown version last, cached", fresh.substr(0, fresh.size() - 1) + R"(, {"json_api_version": 3}])",
       old, "v1.0", kParseWarning, old},
      {"bad key is no parse error", index_of("latest"), std::nullopt, "latest", "", index_of("latest")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all accepts a path that does not exist, so the first case needs no special handling.
    fs::remove_all(served_);
    fs::remove_all(cache_path());
    if (c.served)
      write_file(served_, *c.served);
    if (c.cached)
      write_file(cache_path(), *c.cached);
    const Outcome outcome = fetch();
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.printed, c.printed);
    // Comparing inside EXPECT_TRUE keeps a ten-megabyte text out of the failure output.
    EXPECT_TRUE(cached_text() == c.cache_after);
  }
}

TEST_F(IndexFetchTest, NoUsableCache) {
  const std::string path = served_.string();
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string result;
    std::optional<std::string> cache_after;  // none: no cache file
  };
  // The chain always names the failing step, download or parse, as its second message. In the last
  // case it quotes the integer 1 from the served "[1]", not the 2 from the cache, and the cached
  // copy is left as it was.
  const Case cases[] = {
      {"missing", [] {},
       "Failed to retrieve toolchain-index / Failed to download index / Failed to read file to string: " +
           path + " / No such file or directory (os error 2)",
       std::nullopt},
      {"a folder", [&] { fs::create_directory(served_); },
       "Failed to retrieve toolchain-index / Failed to download index / Failed to read file to string: " +
           path + " / not a regular file",
       std::nullopt},
      {"too large", [&] { write_file(served_, index_of_size(kLimit + 1)); },
       "Failed to retrieve toolchain-index / Failed to download index / Failed to read file to string: " +
           path + " / file is longer than 10485760 bytes",
       std::nullopt},
      {"not UTF-8", [&] { write_file(served_, "[\"\xff\"]"); },
       "Failed to retrieve toolchain-index / Failed to download index / Failed to read file to string: " +
           path + " / stream did not contain valid UTF-8",
       std::nullopt},
      // The unreadable cached copy is not part of the chain.
      {"unreadable, cache unreadable too",
       [&] {
         write_file(served_, "[1]");
         write_file(cache_path(), "[2]");
       },
       "Failed to retrieve toolchain-index / Failed to parse index / invalid type: integer `1`, expected "
       "struct "
       "ToolchainIndexEntryWrapper at line 1 column 3",
       "[2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(served_);
    fs::remove_all(cache_path());
    // Has to run after the removals, or the files it creates would be deleted again. One case
    // makes a folder at the served path, which remove_all also clears.
    c.prepare();
    const Outcome outcome = fetch();
    EXPECT_EQ(outcome.result, c.result);
    // No warning is expected, since the warnings announce that the cache is being used.
    EXPECT_EQ(outcome.printed, "");
    EXPECT_TRUE(cached_text() == c.cache_after);
  }
}

TEST_F(IndexFetchTest, FileUrlWithoutLocalPathIgnoresTheCache) {
  // A NUL byte cannot stand in a local path, nor can a file of another machine.
  for (const char* text : {"file:///srv/a%00b.json", "file://otherhost/srv/index.json"}) {
    SCOPED_TRACE(text);
    // Set before the cache is written, because cache_path() follows url_. A usable copy therefore
    // exists for this very URL, and the error must still come through.
    url_ = url::Url::parse(text).value();
    write_file(cache_path(), index_of("v1.0"));
    EXPECT_EQ(fetch().result, "Unexpected error in conversion of file:// URL back to a file path");
  }
}

// Nothing is served, so this is the "missing, cached" situation from the table above, where the
// default output prints the download warning.
TEST_F(IndexFetchTest, JsonModePrintsNoWarning) {
  write_file(cache_path(), index_of("v1.0"));
  const Outcome outcome = fetch(output::new_json_output(output::Overhead::Keep));
  EXPECT_EQ(outcome.result, "v1.0");
  EXPECT_EQ(outcome.printed, "");
}

TEST_F(IndexFetchTest, FailedCacheWriteStillGivesTheIndex) {
  write_file(served_, index_of("v2.0"));
  // The cache folder's parent is a file, so the cache cannot be written (nor read).
  write_file(dir_.path() / "plain", "");
  // Overrides the fixture's value until the end of this test.
  testing::ScopedEnv home_is_a_file("QUENDAL_HOME", (dir_.path() / "plain").string());
  EXPECT_EQ(fetch().result, "v2.0");
}

}  // namespace
}  // namespace quendal::index
