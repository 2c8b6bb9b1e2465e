/*
 * Pins how read_manifest turns a JSON file into a Manifest, and the exact error chain it gives
 * when it cannot. Most documents are assembled from a shared prefix, a fixed bundler line and a
 * tail, so the table can state both the expected value and the exact line and column of a parse
 * error. The fixture gives each test its own temporary directory; the table test writes each case
 * there, reads it back and compares. Separate tests cover what text alone cannot express: size, a
 * missing file, special files and symbolic links. One further test checks version_label without
 * touching the file system.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <quendal/common/platform/fs.hpp>
#include <quendal/common/platform/regular_file.hpp>
#include <quendal/metadata/manifest.hpp>
#include <quendal/testing/files.hpp>
#include <string>
#include <vector>

namespace quendal::metadata {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The outer message tells at which stage reading failed: this one covers an oversized file and
// JSON errors, while the one below covers a missing path and anything that is not a regular file.
// The specific reason is the next entry in the chain.
constexpr const char* kReadFailed = "Failed to deserialize and read the toolchain manifest from file";
constexpr const char* kOpenFailed = "Failed to open file for reading the toolchain manifest";

// A bundler record, on a line of its own in the documents below so that it moves no column.
constexpr const char* kBundler =
    R"({"name":"qb","version":"1.0","commit_hash":"abc","commit_date":"2024-01-01","host":"h","build_timestamp":"t"})";

// The value kBundler must parse to, so the two have to be edited together. The record has six
// keys; the last two members have no key there and are expected as nullopt.
version::VersionInfo bundler() {
  return {"qb", "1.0", "abc", "2024-01-01", "h", "t", std::nullopt, std::nullopt};
}

// A manifest document: its first line `first_line`, then the bundler line, then `last_line`.
std::string document(const std::string& first_line, const std::string& last_line = "}") {
  return first_line + "\n" + kBundler + "\n" + last_line;
}

// The defaults match the fields HEAD writes. Pass nullopt for a bundle_id that is null or absent;
// an empty string is a different value and is kept as such.
Manifest manifest(TvxVersion version, std::optional<std::string> bundle_id = "b1") {
  return {std::move(version), std::move(bundle_id), "https://r", bundler()};
}

// GoogleTest builds a new fixture object for each test, so files left by one test are not seen by
// another.
class ManifestFileTest : public ::testing::Test {
 protected:
  // The work is here and not in a constructor because ASSERT_TRUE returns from the enclosing
  // function, which a constructor does not allow. A fatal failure here also keeps the test body
  // from running, so path() does not dereference an empty dir_.
  void SetUp() override {
    auto dir = platform::TempDir::create_in(fs::temp_directory_path(), "manifest-test-");
    ASSERT_TRUE(dir) << dir.error().message();
    dir_.emplace(std::move(*dir));
  }

  // Only builds the name; nothing is created, which the missing-file test depends on.
  fs::path path(const std::string& name) const { return dir_->path() / name; }

  // Each call uses the same file name, so looping over cases relies on write_file replacing the
  // previous text.
  Result<Manifest> read_text(const std::string& text) const {
    const fs::path file = path("manifest.json");
    testing::write_file(file, text);
    return read_manifest(file);
  }

  std::optional<platform::TempDir> dir_;
};

// The prefix of every case: the version object on the first line, the rest of the fields after it.
#define HEAD(version) \
  R"({"tvx_version":)" version R"(,"bundle_id":"b1","tvx_repo_url":"https://r","toolchain_bundler":)"

struct Case {
  const char* name;
  std::string text;
  std::optional<Manifest> expected;  // else `error`, the JSON reader's message
  // Compared only when `expected` is empty, and without the outer message, which the test adds
  // itself.
  std::string error;
};

// Columns count from 1 and point at the last character consumed. HEAD puts 15 characters before
// the version, so the version starts at column 16: in {"type":"Tag","tag":"1"} the value "Tag"
// fills columns 24 to 28, and the error says 28. Changing the prefix, or the text before a fault,
// shifts these numbers.
std::vector<Case> cases() {
  // Objects may also be given as arrays, with values in field order. For a version array the
  // reported length leaves out the leading variant name, so ["branch","abc"] has length 1 out of
  // 2, while the top-level array counts all its elements, 3 out of 4. Keys of another variant are
  // skipped without a type check, which is why a numeric branch_name is accepted beside a tag.
  return {
      {"tag", document(HEAD(R"({"type":"tag","tag":"1.2.0"})")), manifest(TvxVersionTag{"1.2.0"}), ""},
      {"type after the fields", document(HEAD(R"({"tag":"1.2.0","type":"tag"})")),
       manifest(TvxVersionTag{"1.2.0"}), ""},
      {"tag with the other variants' keys",
       document(HEAD(R"({"sha":"s","type":"tag","tag":"1","branch_name":2})")), manifest(TvxVersionTag{"1"}),
       ""},
      {"branch", document(HEAD(R"({"type":"branch","commit_sha":"abc","branch_name":"main"})")),
       manifest(TvxVersionBranch{"abc", "main"}), ""},
      {"commit", document(HEAD(R"({"type":"commit","sha":"0123abc"})")),
       manifest(TvxVersionCommit{"0123abc"}), ""},
      {"unknown keys skipped",
       document(R"({"x":{"a":[1,{"b":null}]},"tvx_version":{"type":"tag","tag":"1"},)"
                R"("bundle_id":"b1","tvx_repo_url":"https://r","toolchain_bundler":)",
                R"(,"y":[true,false,1.5e3,"\u00e9"]})"),
       manifest(TvxVersionTag{"1"}), ""},
      {"bundle_id null",
       document(
           R"({"tvx_version":{"type":"tag","tag":"1"},"bundle_id":null,"tvx_repo_url":"https://r","toolchain_bundler":)"),
       manifest(TvxVersionTag{"1"}, std::nullopt), ""},
      {"bundle_id absent",
       document(R"({"tvx_version":{"type":"tag","tag":"1"},"tvx_repo_url":"https://r","toolchain_bundler":)"),
       manifest(TvxVersionTag{"1"}, std::nullopt), ""},
      {"bundle_id empty",
       document(
           R"({"tvx_version":{"type":"tag","tag":"1"},"bundle_id":"","tvx_repo_url":"https://r","toolchain_bundler":)"),
       manifest(TvxVersionTag{"1"}, ""), ""},
      {"white space after the document", document(HEAD(R"({"type":"tag","tag":"1"})"), "} \t\r\n\n"),
       manifest(TvxVersionTag{"1"}), ""},
      {"top level as an array", std::string(R"([["tag","1"],null,"https://r",)") + kBundler + "]",
       manifest(TvxVersionTag{"1"}, std::nullopt), ""},
      {"version as an array", document(HEAD(R"(["branch","abc","main"])")),
       manifest(TvxVersionBranch{"abc", "main"}), ""},

      {"Tag with a capital letter", document(HEAD(R"({"type":"Tag","tag":"1"})")), std::nullopt,
       "unknown variant `Tag`, expected one of `tag`, `branch`, `commit` at line 1 column 28"},
      {"type missing", document(HEAD(R"({"tag":"1"})")), std::nullopt,
       "missing field `type` at line 1 column 26"},
      {"type not a string", document(HEAD(R"({"type":1,"tag":"1"})")), std::nullopt,
       "invalid type: integer `1`, expected variant identifier at line 1 column 25"},
      {"type twice", document(HEAD(R"({"type":"tag","tag":"1","type":"tag"})")), std::nullopt,
       "duplicate field `type` at line 1 column 45"},
      {"variant field twice", document(HEAD(R"({"tag":"1","type":"tag","tag":"2"})")), std::nullopt,
       "duplicate field `tag` at line 1 column 44"},
      {"branch without its fields", document(HEAD(R"({"type":"branch"})")), std::nullopt,
       "missing field `commit_sha` at line 1 column 32"},
      {"branch without branch_name", document(HEAD(R"({"type":"branch","commit_sha":"abc"})")), std::nullopt,
       "missing field `branch_name` at line 1 column 51"},
      {"field not a string", document(HEAD(R"({"type":"commit","sha":7})")), std::nullopt,
       "invalid type: integer `7`, expected a string at line 1 column 40"},
      {"version neither object nor array", document(HEAD(R"("1.2.0")")), std::nullopt,
       "invalid type: string \"1.2.0\", expected internally tagged enum TvxVersion at line 1 column 22"},
      {"version array too short", document(HEAD(R"(["branch","abc"])")), std::nullopt,
       "invalid length 1, expected struct variant TvxVersion::Branch with 2 elements at line 1 column 31"},
      {"tag array without the tag", document(HEAD(R"(["tag"])")), std::nullopt,
       "invalid length 0, expected struct variant TvxVersion::Tag with 1 element at line 1 column 22"},
      {"commit array without the sha", document(HEAD(R"(["commit"])")), std::nullopt,
       "invalid length 0, expected struct variant TvxVersion::Commit with 1 element at line 1 column 25"},
      {"version array too long", document(HEAD(R"(["tag","1","2"])")), std::nullopt,
       "invalid length 2, expected 1 element in sequence at line 1 column 30"},
      {"branch array too long", document(HEAD(R"(["branch","a","b","c"])")), std::nullopt,
       "invalid length 3, expected 2 elements in sequence at line 1 column 37"},
      {"empty version array", document(HEAD(R"([])")), std::nullopt,
       "missing field `type` at line 1 column 17"},

      {"tvx_repo_url missing",
       document(R"({"tvx_version":{"type":"tag","tag":"1"},"bundle_id":"b1","toolchain_bundler":)"),
       std::nullopt, "missing field `tvx_repo_url` at line 3 column 1"},
      {"tvx_version missing", document(R"({"tvx_repo_url":"https://r","toolchain_bundler":)"), std::nullopt,
       "missing field `tvx_version` at line 3 column 1"},
      {"toolchain_bundler missing", R"({"tvx_version":{"type":"tag","tag":"1"},"tvx_repo_url":"https://r"})",
       std::nullopt, "missing field `toolchain_bundler` at line 1 column 67"},
      {"a key twice",
       document(R"({"tvx_repo_url":"https://r","tvx_version":{"type":"tag","tag":"1"},"tvx_repo_url":"u")"
                R"(,"toolchain_bundler":)"),
       std::nullopt, "duplicate field `tvx_repo_url` at line 1 column 81"},
      {"bundle_id not a string",
       document(
           R"({"tvx_version":{"type":"tag","tag":"1"},"bundle_id":7,"tvx_repo_url":"https://r","toolchain_bundler":)"),
       std::nullopt, "invalid type: integer `7`, expected a string at line 1 column 54"},
      {"bundler without host",
       R"({"tvx_version":{"type":"tag","tag":"1"},"tvx_repo_url":"u","toolchain_bundler":)"
       R"({"name":"qb","version":"1.0","commit_hash":"abc","commit_date":"d","build_timestamp":"t"}})",
       std::nullopt, "missing field `host` at line 1 column 168"},
      {"top level neither object nor array", "42", std::nullopt,
       "invalid type: integer `42`, expected struct Manifest at line 1 column 2"},
      {"top level null", "null", std::nullopt,
       "invalid type: null, expected struct Manifest at line 1 column 4"},
      {"top-level array too short", R"([["tag","1"],null,"https://r"])", std::nullopt,
       "invalid length 3, expected struct Manifest with 4 elements at line 1 column 30"},
      {"top-level array too long", std::string(R"([["tag","1"],null,"https://r",)") + kBundler + ",1]",
       std::nullopt, "trailing characters at line 1 column 141"},
      {"text after the document", document(HEAD(R"({"type":"tag","tag":"1"})"), "} x"), std::nullopt,
       "trailing characters at line 3 column 3"},
      {"byte-order mark", "\xEF\xBB\xBF" + document(HEAD(R"({"type":"tag","tag":"1"})")), std::nullopt,
       "expected value at line 1 column 1"},
      {"empty file", "", std::nullopt, "EOF while parsing a value at line 1 column 0"},
      {"cut short", R"({"tvx_version":)", std::nullopt, "EOF while parsing a value at line 1 column 15"},
  };
}

TEST_F(ManifestFileTest, ReadsDocumentsByTheRules) {
  for (const Case& c : cases()) {
    // Names the case in any failure message, since all cases share the same assertion lines.
    SCOPED_TRACE(c.name);
    const Result<Manifest> result = read_text(c.text);
    if (c.expected) {
      // The streamed message is evaluated only on failure, so error() is not called on a
      // successful result. A failed ASSERT ends the whole test and leaves later cases unrun,
      // whereas a failed EXPECT lets the loop go on.
      ASSERT_TRUE(result) << result.error().cause()->message();
      EXPECT_EQ(*result, *c.expected);
    } else {
      ASSERT_FALSE(result);
      // ElementsAre also fixes the length: exactly two entries, outermost first.
      EXPECT_THAT(result.error().chain(), ElementsAre(kReadFailed, c.error));
    }
  }
}

TEST(VersionLabel, IsTheTagTheBranchNameOrTheSha) {
  EXPECT_EQ(version_label(TvxVersionTag{"1.2.0"}), "1.2.0");
  // A branch is labelled by its name, not by its commit.
  EXPECT_EQ(version_label(TvxVersionBranch{"abc", "main"}), "main");
  EXPECT_EQ(version_label(TvxVersionCommit{"0123abc"}), "0123abc");
}

TEST_F(ManifestFileTest, AFileOverTheBoundIsAReadFailureBySize) {
  // Sparse: one byte more than the bound, never read whole.
  const fs::path file = path("manifest.json");
  // The file must exist first, because resize_file changes a size but does not create a file.
  testing::write_file(file, "{}");
  fs::resize_file(file, platform::max_small_file + 1);
  const Result<Manifest> result = read_manifest(file);
  ASSERT_FALSE(result);
  // The number is written out, 10 * 1024 * 1024, so a change to max_small_file also needs a change
  // here. A size message in place of a JSON one shows that the padded content was not parsed.
  EXPECT_THAT(result.error().chain(),
              ElementsAre(kReadFailed, file.string() + " is larger than 10485760 bytes"));
}

TEST_F(ManifestFileTest, MissingFileIsAnOpenFailureWithTheOsError) {
  const Result<Manifest> result = read_manifest(path("manifest.json"));
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().chain(), ElementsAre(kOpenFailed, "No such file or directory (os error 2)"));
  // The kind is checked on the cause, the entry that carries the operating system's error.
  EXPECT_EQ(result.error().cause()->kind(), ErrorKind::NotFound);
}

TEST_F(ManifestFileTest, OnlyARegularFileIsRead) {
  // Reading must neither block on a FIFO without a writer nor treat a folder or device as a document.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_directory(path("folder"));
  // /dev/null would read as an empty document and give an end-of-file error under kReadFailed.
  // Expecting kOpenFailed for it shows that the file type is checked before any parsing.
  for (const fs::path& target : {path("fifo"), path("folder"), fs::path("/dev/null")}) {
    SCOPED_TRACE(target.string());
    const Result<Manifest> result = read_manifest(target);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().chain(), ElementsAre(kOpenFailed, "not a regular file"));
  }
}

TEST_F(ManifestFileTest, LinkToARegularFileIsFollowed) {
  // The stream is a temporary destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(path("real.json"), std::ios::binary) << document(HEAD(R"({"type":"tag","tag":"1"})"));
  // The regular-file rule applies to what the link points to, not to the link itself.
  fs::create_symlink(path("real.json"), path("manifest.json"));
  const Result<Manifest> result = read_manifest(path("manifest.json"));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, manifest(TvxVersionTag{"1"}));
}

}  // namespace
}  // namespace quendal::metadata
