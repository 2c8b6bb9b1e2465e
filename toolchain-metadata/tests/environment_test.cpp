/*
 * Checks the environment reader and the path resolver against real files in a temporary folder. A
 * table of documents is written to disk one by one and read back, each giving either an expected
 * value or an exact chain of messages. Further tests cover files refused before their content is
 * parsed: too large, missing or of another kind. The last ones build small folder trees and
 * compare resolved paths, which works because the fixture's root is already canonical.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <quendal/common/platform/fs.hpp>
#include <quendal/common/platform/regular_file.hpp>
#include <quendal/metadata/environment.hpp>
#include <quendal/testing/files.hpp>
#include <string>
#include <vector>

namespace quendal::metadata {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Spelled out again here instead of being shared with the reader, so a change of wording there
// makes the tests fail.
constexpr const char* kReadFailed = "Failed to deserialize and read environment from file";
constexpr const char* kOpenFailed = "Failed to open file for reading the toolchain environment";

constexpr auto kOverwrite = ExistingValueTreatment::Overwrite;
constexpr auto kPrependTo = ExistingValueTreatment::PrependTo;

// GoogleTest builds a new fixture for each test, so every test starts in its own folder and may
// reuse names such as `environment.json` or `toolchains/t1`.
class EnvironmentTest : public ::testing::Test {
 protected:
  // A failed `ASSERT_TRUE` here ends the setup and GoogleTest skips the test body, so tests can
  // rely on `root_` being set.
  void SetUp() override {
    auto dir = platform::TempDir::create_in(fs::temp_directory_path(), "environment-test-");
    ASSERT_TRUE(dir) << dir.error().message();
    // The system's temporary folder may itself be reached through a symbolic link. The resolver
    // returns canonical paths, so expected paths built on an uncanonical root would differ from
    // its results. The path is taken from `dir` before `dir` is moved into the member.
    auto canonical = platform::canonical_path(dir->path());
    ASSERT_TRUE(canonical) << canonical.error().message();
    root_ = std::move(*canonical);
    dir_.emplace(std::move(*dir));
  }

  fs::path path(const std::string& name) const { return root_ / name; }

  // Goes through a file and not `parse_environment`, so opening and reading are covered along with
  // parsing. Calls in one test share the same file name, so the file holds the text of the latest
  // call.
  Result<Environment> read_text(const std::string& text) const {
    const fs::path file = path("environment.json");
    testing::write_file(file, text);
    return read_environment(file);
  }

  // Optional because the folder is created in `SetUp`, where a failure can be reported, and not
  // while the fixture is constructed.
  std::optional<platform::TempDir> dir_;
  fs::path root_;  // the temporary folder, canonical
};

Environment env(std::vector<EnvironmentVariable> variables) {
  return {std::move(variables)};
}

// One variable in the usual frame: `{"env_vars":[` + `variable` + `]}`.
std::string one(const std::string& variable) {
  // The frame puts 13 characters before the variable, which shifts the columns in expected errors:
  // the 6 characters of `"PATH"` end at column 19, where the wrong type is reported.
  return R"({"env_vars":[)" + variable + "]}";
}

// An `expected` value selects the success branch of the test and `error` is then left empty.
// Without one, `error` must match the reader's message in full, position included.
struct Case {
  const char* name;
  std::string text;
  std::optional<Environment> expected;  // else `error`, the JSON reader's message
  std::string error;
};

// Accepted documents come first, then refused ones. A missing field is reported at the closing
// brace: `{"key":"A","value":"1"}` has 23 characters, so after the frame of 13 its missing `type`
// is at column 36. Unknown keys are skipped, which is why `{"vars":[]}` fails for the absent
// `env_vars` and not for `vars`. An added case needs its column counted in the same way.
std::vector<Case> cases() {
  // Shared by several cases to show that different spellings, such as the type given last, a
  // treatment written as a map or records written as arrays, yield one and the same value.
  const EnvironmentVariable path_bin = PathsVariable{"PATH", {"bin"}, kPrependTo};
  return {
      {"no variables", R"({"env_vars":[]})", env({}), ""},
      {"both kinds in file order",
       R"({"env_vars":[{"type":"string","key":"A","value":"1"},)"
       R"({"type":"relative_paths","key":"PATH","values":["bin","lib/x"],"existing_value_treatment":"overwrite"},)"
       R"({"type":"string","key":"A","value":"2"}]})",
       env({ValueVariable{"A", "1"}, PathsVariable{"PATH", {"bin", "lib/x"}, kOverwrite},
            ValueVariable{"A", "2"}}),
       ""},
      {"type last, extra keys skipped",
       R"({"comment":{"x":[1]},"env_vars":[{"key":"PATH","comment":"c","values":["bin"],)"
       R"("existing_value_treatment":"prepend_to","type":"relative_paths"}],"more":null})",
       env({path_bin}), ""},
      {"no paths",
       one(R"({"type":"relative_paths","key":"P","values":[],"existing_value_treatment":"overwrite"})"),
       env({PathsVariable{"P", {}, kOverwrite}}), ""},
      {"treatment as a map to null",
       one(R"({"type":"relative_paths","key":"PATH","values":["bin"],"existing_value_treatment":{"prepend_to":null}})"),
       env({path_bin}), ""},
      {"treatment as a map to an empty map",
       one(R"({"type":"relative_paths","key":"PATH","values":["bin"],"existing_value_treatment":{"prepend_to":{}}})"),
       env({path_bin}), ""},
      {"top level as an array", R"([[["string","K","V"],["relative_paths","PATH",["bin"],"prepend_to"]]])",
       env({ValueVariable{"K", "V"}, path_bin}), ""},
      {"white space after the document", "{\"env_vars\":[]}\r\n\t \n", env({}), ""},

      {"env_vars missing", R"({"vars":[]})", std::nullopt, "missing field `env_vars` at line 1 column 11"},
      {"env_vars not an array", R"({"env_vars":{}})", std::nullopt,
       "invalid type: map, expected a sequence at line 1 column 13"},
      {"env_vars twice", R"({"env_vars":[],"env_vars":[]})", std::nullopt,
       "duplicate field `env_vars` at line 1 column 25"},
      {"variable without type", one(R"({"key":"A","value":"1"})"), std::nullopt,
       "missing field `type` at line 1 column 36"},
      {"unknown type", one(R"({"type":"String","key":"A","value":"1"})"), std::nullopt,
       "unknown variant `String`, expected `string` or `relative_paths` at line 1 column 29"},
      {"type not a string", one(R"({"type":3,"key":"A","value":"1"})"), std::nullopt,
       "invalid type: integer `3`, expected variant identifier at line 1 column 23"},
      {"type twice", one(R"({"type":"string","type":"string","key":"A","value":"1"})"), std::nullopt,
       "duplicate field `type` at line 1 column 36"},
      {"variable neither object nor array", one(R"("PATH")"), std::nullopt,
       "invalid type: string \"PATH\", expected internally tagged enum EnvironmentVariable at line 1 column "
       "19"},
      {"value variable without fields", one(R"({"type":"string"})"), std::nullopt,
       "missing field `key` at line 1 column 30"},
      {"value variable without value", one(R"({"type":"string","key":"A"})"), std::nullopt,
       "missing field `value` at line 1 column 40"},
      {"paths variable without treatment", one(R"({"type":"relative_paths","key":"P","values":[]})"),
       std::nullopt, "missing field `existing_value_treatment` at line 1 column 60"},
      {"key twice", one(R"({"type":"string","key":"A","key":"B","value":"1"})"), std::nullopt,
       "duplicate field `key` at line 1 column 45"},
      {"key not a string", one(R"({"type":"string","key":1,"value":"1"})"), std::nullopt,
       "invalid type: integer `1`, expected a string at line 1 column 38"},
      {"value not a string", one(R"({"type":"string","key":"A","value":null})"), std::nullopt,
       "invalid type: null, expected a string at line 1 column 52"},
      {"values not an array",
       one(R"({"type":"relative_paths","key":"P","values":"bin","existing_value_treatment":"overwrite"})"),
       std::nullopt, "invalid type: string \"bin\", expected a sequence at line 1 column 62"},
      {"path not a string",
       one(R"({"type":"relative_paths","key":"P","values":["bin",2],"existing_value_treatment":"overwrite"})"),
       std::nullopt, "invalid type: integer `2`, expected path string at line 1 column 66"},
      {"path holding a NUL byte",
       one(R"({"type":"relative_paths","key":"P","values":["bin\u0000/../x"],"existing_value_treatment":"overwrite"})"),
       std::nullopt,
       "invalid value: string \"bin\\0/../x\", expected a path without NUL bytes at line 1 column 74"},
      {"treatment with another case",
       one(R"({"type":"relative_paths","key":"P","values":[],"existing_value_treatment":"Prepend_To"})"),
       std::nullopt,
       "unknown variant `Prepend_To`, expected `overwrite` or `prepend_to` at line 1 column 99"},
      {"treatment as an empty map",
       one(R"({"type":"relative_paths","key":"P","values":[],"existing_value_treatment":{}})"), std::nullopt,
       "invalid value: map, expected map with a single key at line 1 column 89"},
      {"treatment as a map with two keys",
       one(R"({"type":"relative_paths","key":"P","values":[],"existing_value_treatment":{"overwrite":null,"prepend_to":null}})"),
       std::nullopt, "invalid value: map, expected map with a single key at line 1 column 117"},
      {"treatment map naming no treatment",
       one(R"({"type":"relative_paths","key":"P","values":[],"existing_value_treatment":{"Overwrite":null}})"),
       std::nullopt,
       "unknown variant `Overwrite`, expected `overwrite` or `prepend_to` at line 1 column 105"},
      {"treatment map with a value",
       one(R"({"type":"relative_paths","key":"P","values":[],"existing_value_treatment":{"overwrite":1}})"),
       std::nullopt, "invalid type: integer `1`, expected unit at line 1 column 102"},
      {"treatment neither string nor map",
       one(R"({"type":"relative_paths","key":"P","values":[],"existing_value_treatment":["overwrite"]})"),
       std::nullopt, "invalid type: sequence, expected string or map at line 1 column 88"},
      {"top level neither object nor array", R"("env_vars")", std::nullopt,
       "invalid type: string \"env_vars\", expected struct Environment at line 1 column 10"},
      {"top-level array empty", "[]", std::nullopt,
       "invalid length 0, expected struct Environment with 1 element at line 1 column 2"},
      {"top-level array too long", "[[],[]]", std::nullopt, "trailing characters at line 1 column 5"},
      {"value variable array too short", one(R"(["string","K"])"), std::nullopt,
       "invalid length 1, expected struct ValueVariable with 2 elements at line 1 column 27"},
      {"paths variable array too short", one(R"(["relative_paths","P",["bin"]])"), std::nullopt,
       "invalid length 2, expected struct PathsVariable with 3 elements at line 1 column 43"},
      {"variable array too long", one(R"(["string","K","V","X"])"), std::nullopt,
       "invalid length 3, expected 2 elements in sequence at line 1 column 35"},
      {"text after the document", "{\"env_vars\":[]}\n,", std::nullopt,
       "trailing characters at line 2 column 1"},
      {"byte-order mark", "\xEF\xBB\xBF{\"env_vars\":[]}", std::nullopt, "expected value at line 1 column 1"},
      {"empty file", "", std::nullopt, "EOF while parsing a value at line 1 column 0"},
      {"malformed", "{\"env_vars\":[}", std::nullopt, "expected value at line 1 column 14"},
  };
}

TEST_F(EnvironmentTest, ReadsDocumentsByTheRules) {
  for (const Case& c : cases()) {
    // Adds the case's name to any failure inside the loop, since the line number is the same for
    // all cases.
    SCOPED_TRACE(c.name);
    const Result<Environment> result = read_text(c.text);
    if (c.expected) {
      // Prints the cause because the outer message is the same context for every document that
      // cannot be parsed. A failed assertion also ends the loop, as the value could not be read on
      // the next line.
      ASSERT_TRUE(result) << result.error().cause()->message();
      EXPECT_EQ(*result, *c.expected);
    } else {
      ASSERT_FALSE(result);
      // The chain runs from the outermost message inwards, and the match is on its full length, so
      // an additional layer of context would fail as well.
      EXPECT_THAT(result.error().chain(), ElementsAre(kReadFailed, c.error));
    }
  }
}

TEST_F(EnvironmentTest, AFileOverTheBoundIsAReadFailureBySize) {
  // Sparse: one byte more than the bound, never read whole.
  const fs::path file = path("environment.json");
  testing::write_file(file, "{}");
  // Growing the file fills it with zero bytes after the `{}`. A reader that did not check the size
  // would therefore report a JSON error, which the expected message tells apart.
  fs::resize_file(file, platform::max_small_file + 1);
  const Result<Environment> result = read_environment(file);
  ASSERT_FALSE(result);
  // The bound is written out, 10 * 1024 * 1024 = 10485760, so changing `max_small_file` needs a
  // change here too. The size counts as a read failure, not an open failure.
  EXPECT_THAT(result.error().chain(),
              ElementsAre(kReadFailed, file.string() + " is larger than 10485760 bytes"));
}

// The folder is new and nothing has been written to it, so opening fails with error 2, `ENOENT`.
TEST_F(EnvironmentTest, MissingFileIsAnOpenFailureWithTheOsError) {
  const Result<Environment> result = read_environment(path("environment.json"));
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().chain(), ElementsAre(kOpenFailed, "No such file or directory (os error 2)"));
}

// Each target exists but is of another kind. Opening a FIFO for reading normally waits for a
// writer, so a reader that did so would hang this test. `/dev/null` reads as empty, so without the
// check on the kind it would fail as an empty document, under the other message.
TEST_F(EnvironmentTest, OnlyARegularFileIsRead) {
  // Asserted because without the FIFO the first target would be a missing file, which fails with a
  // different error.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_directory(path("folder"));
  for (const fs::path& target : {path("fifo"), path("folder"), fs::path("/dev/null")}) {
    SCOPED_TRACE(target.string());
    const Result<Environment> result = read_environment(target);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().chain(), ElementsAre(kOpenFailed, "not a regular file"));
  }
}

// The key and the treatment are arbitrary, as resolving looks at the values alone.
PathsVariable paths(std::vector<std::string> values) {
  return {"PATH", std::move(values), kPrependTo};
}

TEST_F(EnvironmentTest, ExistingPathsResolveToTheirCanonicalForm) {
  const fs::path toolchain = path("toolchains/t1");
  fs::create_directories(toolchain / "bin");
  fs::create_directories(path("elsewhere/real/sub"));
  // `linked/sub` exists under the toolchain folder only by way of this link, so its canonical form
  // is the real folder under `elsewhere`.
  fs::create_directory_symlink(path("elsewhere/real"), toolchain / "linked");

  // The first three spellings name the same folder and give three equal entries: results are not
  // merged, and their order follows the values.
  EXPECT_THAT(
      resolve_path_values(paths({"bin", "bin/", "./bin/../bin", "linked/sub"}), toolchain),
      ElementsAre(toolchain / "bin", toolchain / "bin", toolchain / "bin", path("elsewhere/real/sub")));
  // The toolchain folder itself need not be given in canonical form.
  EXPECT_THAT(resolve_path_values(paths({"bin"}), path("toolchains/./t1/../t1")),
              ElementsAre(toolchain / "bin"));
}

// Only the toolchain folder is created, so no element has a canonical form. The `.` and `..` parts
// must then remain, as in `/../t2/x`, and not be worked out from the text. "bin" is also missing
// in this test, although it is an ordinary name.
TEST_F(EnvironmentTest, MissingPathsStayJoinedAsWritten) {
  const fs::path toolchain = path("toolchains/t1");
  fs::create_directories(toolchain);
  const std::string base = toolchain.string();
  EXPECT_THAT(
      resolve_path_values(paths({"missing", "./a/../b//c/", "../t2/x", "bin"}), path("toolchains/t1")),
      ElementsAre(fs::path(base + "/missing"), fs::path(base + "/./a/../b//c/"), fs::path(base + "/../t2/x"),
                  fs::path(base + "/bin")));
}

TEST_F(EnvironmentTest, AbsoluteElementsReplaceTheToolchainFolder) {
  const fs::path toolchain = path("toolchains/t1");
  fs::create_directories(toolchain);
  fs::create_directories(path("tools"));
  // An absolute path that does not exist, so it must come back with its `..` still in place.
  const std::string absent = path("absent//x/../y").string();
  // Covers both outcomes for absolute elements: `tools/.` exists and loses its dot, while the
  // absent path stays as written. Neither gets the toolchain folder in front.
  EXPECT_THAT(resolve_path_values(paths({path("tools/.").string(), absent}), toolchain),
              ElementsAre(path("tools"), fs::path(absent)));
  // No values give no paths; the toolchain folder itself is not used as a substitute.
  EXPECT_THAT(resolve_path_values(paths({}), toolchain), ElementsAre());
}

}  // namespace
}  // namespace quendal::metadata
