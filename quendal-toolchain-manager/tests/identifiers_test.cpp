/*
 * Checks how a toolchain is identified, either by a version or by a bundle id, from the text it is
 * read from to the folder it names. Identifiers come from tarball names, from plain text matched
 * against two shared patterns, or from JSON. Creating one directly or reading it from JSON does
 * not match it against the patterns, so a separate check decides whether it can name a folder.
 * Error messages are compared exactly.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>
#include <quendal/toolchain_manager/identifiers/identifiers.hpp>
#include <thread>
#include <vector>

namespace quendal::identifiers {
namespace {

// The message for a failed tarball name holds this text twice, once for each form that was tried.
const char* const kNoForm = "Input tarball filename did not match expected pattern";

// The order of the words selects the form. Architecture before system gives a bundle id, while
// system before architecture, followed by a date stamp and a hash, gives a version.
TEST(TarballName, WorkedExamples) {
  struct Case {
    const char* name;
    // A failure is a value here too, so the table can state the expected message next to the name.
    Result<Identifier> expected;
  };
  // The bundle id ends at the first character outside its class: "v2.5.0" gives "v2" because of
  // the dot, and "a1b2c3d4e5-extra" loses everything from the hyphen on. A version runs up to the
  // date stamp, so "v2.5.0-rc1" stays whole. The version may be empty, as in
  // "x86_64--20231017T123456", but a bundle id needs at least one character.
  const Case cases[] = {
      {"tvx-toolchain-x86_64-windows-a1b2c3d4e5.tar.gz", bundle_id("a1b2c3d4e5")},
      {"tvx-toolchain-aarch64-macos-a1b2c3d4e5-extra.tar.gz", bundle_id("a1b2c3d4e5")},
      {"tvx-toolchain-x86_64-windows-v2.5.0.tar.gz", bundle_id("v2")},
      {"tvx-toolchain-windows-x86_64-v2.5.0-20231017T123456-abc1234.tar.gz", tvx_version("v2.5.0")},
      {"tvx-toolchain-windows-x86_64-v2.5.0-rc1-20231017T123456-abc1234.tar.gz", tvx_version("v2.5.0-rc1")},
      {"tvx-toolchain-windows-x86_64--20231017T123456-abc1234.tar.gz", tvx_version("")},
      {"tvx-toolchain-x86_64-windows-abc.targz",
       failf("Failed to find sdk version for tvx-toolchain-x86_64-windows-abc.targz. Old format - {} | New "
             "format - {}",
             kNoForm, kNoForm)},
      // What the patterns imply beyond the examples: the second dot of ".tar.gz" is any character, text
      // may stand before and after, "|" belongs to the group, "_" ends it, and the older form needs its
      // own word order, its date stamp and a seven-character hash.
      {"tvx-toolchain-x86_64-linux-abc.tar-gz", bundle_id("abc")},
      {"downloads/tvx-toolchain-x86_64-macos-abc.tar.gz.part", bundle_id("abc")},
      {"tvx-toolchain-x86_64-linux-a|b.tar.gz", bundle_id("a|b")},
      {"tvx-toolchain-x86_64-linux-ab_cd.tar.gz", bundle_id("ab")},
      {"tvx-toolchain-linux-x86_64-2.5-20231017T123456-abc1234.tar.gz", tvx_version("2.5")},
      {"tvx-toolchain-macos-aarch64-v1.0-20231017T123456-abc1234-signed.tar.gz", tvx_version("v1.0")},
      {"tvx-toolchain-x86_64-linux-.tar.gz",
       failf("Failed to find sdk version for tvx-toolchain-x86_64-linux-.tar.gz. Old format - {} | New "
             "format - {}",
             kNoForm, kNoForm)},
      {"tvx-toolchain-linux-x86_64-v1-20231017T123456-ABC1234.tar.gz",
       failf(
           "Failed to find sdk version for tvx-toolchain-linux-x86_64-v1-20231017T123456-ABC1234.tar.gz. Old "
           "format - {} | New format - {}",
           kNoForm, kNoForm)},
  };
  for (const auto& c : cases) {
    const auto got = identifier_from_tarball_name(c.name);
    // Stops the test on a mismatch, because the lines below read either the value or the error and
    // need both sides to agree.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    // On failure the chain must have exactly one message: the reasons of both forms are part of
    // its text and not separate causes.
    if (got)
      EXPECT_EQ(*got, *c.expected) << c.name;
    else
      EXPECT_EQ(got.error().chain(), std::vector<std::string>{c.expected.error().message()}) << c.name;
  }
}

// A version is "v" and at least one more character of its class. A bundle id is exactly ten
// characters of a narrower class, without dots or hyphens.
TEST(ParseIdentifier, EdgeCases) {
  struct Case {
    std::string text;
    std::optional<Identifier> expected;  // none: the text matches neither pattern
  };
  // "ab|cd|ef|g" is accepted because its three bars count towards the ten characters.
  const Case cases[] = {
      {"v2.5.0", tvx_version("v2.5.0")},
      {"v2.5.0-rc1", tvx_version("v2.5.0-rc1")},
      {"a1b2c3d4e5", bundle_id("a1b2c3d4e5")},
      {"vabcdefghi", tvx_version("vabcdefghi")},  // matches both patterns; the version comes first
      {"v2|5", tvx_version("v2|5")},              // "|" is a member of the class
      {"ab|cd|ef|g", bundle_id("ab|cd|ef|g")},
      {"ABCDEFGHIJ", bundle_id("ABCDEFGHIJ")},
      {"v", std::nullopt},
      {"2.5.0", std::nullopt},
      {"V2.5.0", std::nullopt},
      {"v2_5", std::nullopt},
      {"a1b2c3d4e", std::nullopt},    // nine characters
      {"a1b2c3d4e5f", std::nullopt},  // eleven
      {"a1b2-3d4e5", std::nullopt},
      {"v2.5.0\n", std::nullopt},  // "$" is the very end, not the end of a line
      {"a1b2c3d4e5\n", std::nullopt},
      {"\nv2.5.0", std::nullopt},
      {"v2.5.0 ", std::nullopt},
      {"", std::nullopt},
      {"v2.5\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_identifier(c.text);
    if (c.expected) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      // The message repeats the text unescaped, so for "v2.5.0\n" it contains a real line feed.
      EXPECT_EQ(
          got.error().chain(),
          std::vector<std::string>{"String " + c.text + " did not match any known identifier patterns"});
    }
  }
}

// The two patterns overlap, so a caller that needs one answer has to rely on the order in
// parse_identifier.
TEST(IdentifierPatterns, EachOnItsOwn) {
  EXPECT_TRUE(is_version("vabcdefghi"));
  EXPECT_TRUE(is_bundle_id("vabcdefghi"));
  EXPECT_TRUE(is_version("v-.|"));
  EXPECT_FALSE(is_bundle_id("v2.5.0"));
  EXPECT_FALSE(is_version("a1b2c3d4e5"));
  // The length of three keeps the NUL byte in the view. Code that read it as a C string would see
  // "v1" and accept it.
  EXPECT_FALSE(is_version(std::string_view("v1\0", 3)));
}

TEST(IdentifierPatterns, CompiledOnceAndShared) {
  // RE2 reports a bad pattern through ok() instead of throwing, so this is where a mistake in a
  // pattern shows.
  ASSERT_TRUE(init_version_regex().ok());
  ASSERT_TRUE(init_bundle_id_regex().ok());
  // Sized before the threads start: each thread writes only its own element and the vector does
  // not reallocate, so no lock is needed.
  std::vector<const re2::RE2*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = &init_version_regex(); });
  // The results may be read only after the joins. Destroying a thread that was not joined would
  // also end the program.
  for (auto& t : threads)
    t.join();
  for (const auto* p : seen)
    EXPECT_EQ(p, &init_version_regex());
}

// Equality needs the same kind and the same text, with case respected. The displayed text drops
// the kind, so two unequal identifiers can look alike.
TEST(Identifier, EqualityAndText) {
  EXPECT_EQ(tvx_version("x"), tvx_version("x"));
  EXPECT_NE(tvx_version("x"), bundle_id("x"));
  EXPECT_NE(tvx_version("x"), tvx_version("X"));
  const Identifier original = bundle_id("a1b2c3d4e5");
  EXPECT_EQ(display_identifier(original), "a1b2c3d4e5");
  EXPECT_EQ(display_identifier(tvx_version("v2.5.0")), "v2.5.0");
}

TEST(Identifier, DebugForms) {
  EXPECT_EQ(debug_identifier(tvx_version("v1")), R"(TvxVersion("v1"))");
  EXPECT_EQ(debug_identifier(bundle_id("a1b2c3d4e5")), R"(BundleId("a1b2c3d4e5"))");
  EXPECT_EQ(debug_identifier(tvx_version("say \"hi\"\\\t\n")), R"(TvxVersion("say \"hi\"\\\t\n"))");
  EXPECT_EQ(debug_selection(ToolchainSelection{tvx_version("v1")}),
            R"(ToolchainSelection(TvxVersion("v1")))");
  EXPECT_EQ(debug_selection(ToolchainSelection{bundle_id("b\x01")}),
            R"(ToolchainSelection(BundleId("b\u{1}")))");
}

// The kind becomes the single key of an object, and a selection that is absent becomes null.
TEST(IdentifierJson, Writing) {
  EXPECT_EQ(identifier_to_json(tvx_version("v1")).dump(), R"({"tvx_version":"v1"})");
  EXPECT_EQ(identifier_to_json(bundle_id("b")).dump(), R"({"bundle_id":"b"})");
  EXPECT_EQ(selection_to_json(std::nullopt).dump(), "null");
  EXPECT_EQ(selection_to_json(ToolchainSelection{bundle_id("b")}).dump(), R"({"bundle_id":"b"})");
}

// Reading checks the shape of the JSON but not the text in it, so "not a version at all" and ""
// are accepted as versions.
TEST(IdentifierJson, Reading) {
  struct Case {
    const char* json;
    Result<Identifier> expected;
  };
  // An object must have exactly one key, which is checked before the key's name. A bare string
  // fails in two ways: a known kind such as "bundle_id" lacks its value, while other text such as
  // "v2.5.0" is an unknown kind.
  const Case cases[] = {
      {R"({"tvx_version":"not a version at all"})", tvx_version("not a version at all")},
      {R"({"bundle_id":"b"})", bundle_id("b")},
      {R"({"tvx_version":""})", tvx_version("")},
      {R"({})", fail("invalid value: map, expected map with a single key")},
      {R"({"tvx_version":"a","bundle_id":"b"})", fail("invalid value: map, expected map with a single key")},
      {R"({"version":"a"})", fail("unknown variant `version`, expected `tvx_version` or `bundle_id`")},
      {R"({"tvx_version":5})", fail("invalid type: integer `5`, expected a string")},
      {R"({"bundle_id":null})", fail("invalid type: unit value, expected a string")},
      {R"({"bundle_id":["b"]})", fail("invalid type: sequence, expected a string")},
      {R"("tvx_version")", fail("invalid type: unit variant, expected newtype variant")},
      {R"("bundle_id")", fail("invalid type: unit variant, expected newtype variant")},
      {R"("v2.5.0")", fail("unknown variant `v2.5.0`, expected `tvx_version` or `bundle_id`")},
      {R"(5)", fail("invalid type: integer `5`, expected string or map")},
      {R"(-1.5)", fail("invalid type: floating point `-1.5`, expected string or map")},
      {R"(true)", fail("invalid type: boolean `true`, expected string or map")},
      {R"(null)", fail("invalid type: unit value, expected string or map")},
      {R"([{"tvx_version":"v1"}])", fail("invalid type: sequence, expected string or map")},
  };
  for (const auto& c : cases) {
    const auto got = identifier_from_json(nlohmann::json::parse(c.json));
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.json;
    if (got)
      EXPECT_EQ(*got, *c.expected) << c.json;
    else
      EXPECT_EQ(got.error().message(), c.expected.error().message()) << c.json;
  }
}

// There are three outcomes to keep apart: null is a success without a selection, an object is a
// success with one, and malformed JSON is an error.
TEST(IdentifierJson, OptionalSelection) {
  const auto absent = selection_from_json(nlohmann::json(nullptr));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  const auto present = selection_from_json(selection_to_json(ToolchainSelection{tvx_version("v1")}));
  // Two layers have to be checked before the double dereference below: the result and the optional
  // inside it.
  ASSERT_TRUE(present && present->has_value());
  EXPECT_EQ(**present, ToolchainSelection{tvx_version("v1")});
  EXPECT_FALSE(selection_from_json(nlohmann::json("tvx_version")));
}

// A folder name must stay a single step below its parent. "/" would add steps, "." and ".." name
// existing folders, and a NUL byte would cut the name short in a system call. A backslash is an
// ordinary character here, and so are three dots.
TEST(FolderName, OnlyOnePlainComponent) {
  struct Case {
    std::string text;
    bool plain;
  };
  const Case cases[] = {
      {"v2.5.0", true}, {"a1b2c3d4e5", true}, {"...", true},        {".hidden", true},
      {"a\\b", true},   {"", false},          {".", false},         {"..", false},
      {"a/b", false},   {"/", false},         {"../escape", false}, {std::string("a\0b", 3), false},
  };
  // The debug form is used for the failure text because it makes the empty name and the NUL byte
  // visible.
  for (const auto& c : cases)
    EXPECT_EQ(plain_component(c.text), c.plain) << debug_identifier(tvx_version(c.text));

  EXPECT_TRUE(ensure_folder_name(bundle_id("a1b2c3d4e5")));
  // An empty version can really occur, since a tarball name with nothing between the hyphens
  // yields one.
  const auto refused = ensure_folder_name(tvx_version(""));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), R"(Identifier TvxVersion("") cannot name a toolchain folder)");
  EXPECT_EQ(ensure_folder_name(tvx_version("../x")).error().message(),
            R"(Identifier TvxVersion("../x") cannot name a toolchain folder)");
}

// Trailing slashes and a trailing "." are skipped, so "dir/a.tar.gz/." still gives "a.tar.gz". A
// trailing ".." gives nothing and does not fall back to "dir", because the path no longer ends in
// a named entry.
TEST(LastPathComponent, IsTheLastNamedComponent) {
  const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases = {
      {"a.tar.gz", "a.tar.gz"},
      {"dir/a.tar.gz", "a.tar.gz"},
      {"/abs/a.tar.gz", "a.tar.gz"},
      {"dir/a.tar.gz/", "a.tar.gz"},
      {"dir/a.tar.gz/.", "a.tar.gz"},
      {"./a.tar.gz", "a.tar.gz"},
      {"../a.tar.gz", "a.tar.gz"},
      {"dir//a", "a"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"dir/..", std::nullopt},
      {"dir/../", std::nullopt},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(last_path_component(name), expected) << name;
}

}  // namespace
}  // namespace quendal::identifiers
