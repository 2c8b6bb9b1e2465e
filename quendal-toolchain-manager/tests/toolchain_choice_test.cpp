/*
 * Tests how command-line toolchain options become a choice, and how that choice becomes a folder
 * and then an environment. The first test feeds overrides to the parser-side function and compares
 * the resulting choice as text. The fixture tests write a toolchains.json, or leave it out, under
 * a temporary directory, then resolve a choice against a configuration rooted there. Outcomes are
 * flattened to one string, so a success and an error can sit in the same table of expected values.
 * The last test goes on from a chosen folder to the environment file inside it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <quendal/testing/files.hpp>
#include <quendal/testing/temp_dir.hpp>
#include <quendal/toolchain_manager/cli/options.hpp>
#include <quendal/toolchain_manager/main/toolchain_choice.hpp>
#include <string>
#include <vector>

namespace quendal::main {
namespace {

namespace fs = std::filesystem;

using cli::DefaultChoice;
using cli::PathChoice;
using cli::SelectionChoice;
using cli::ToolchainChoice;
using cli::ToolchainOverride;
using identifiers::bundle_id;
using identifiers::tvx_version;

// An error is tested first because the variant can be read only when the result holds a value. The
// last line assumes a path is the one alternative left: std::get would throw
// std::bad_variant_access for any other.
std::string describe_choice(const Result<ToolchainChoice>& choice) {
  if (!choice)
    return "error: " + choice.error().message();
  if (std::holds_alternative<DefaultChoice>(*choice))
    return "Default";
  if (const auto* selected = std::get_if<SelectionChoice>(&*choice))
    return identifiers::debug_selection(selected->selection);
  return "Path " + std::get<PathChoice>(*choice).path.string();
}

TEST(ToolchainChoiceFromOverride, EachOptionAlone) {
  struct Case {
    ToolchainOverride given;
    std::string expected;
  };
  // Shared by the rows that give two options at once: each pairing of version, bundle id and path
  // must end in this same error.
  const std::string unreachable =
      "error: internal error: entered unreachable code: critical error in parsing";
  // Whether an option is present decides the choice, not its content: {} gives the default, while
  // "" is a given version and gives a selection. Text is not validated at this stage, so "not a
  // version" passes through, and "rel/../tc" keeps its dot-dot.
  const Case cases[] = {
      {{}, "Default"},
      {{"v2.5.0", {}, {}}, R"(ToolchainSelection(TvxVersion("v2.5.0")))"},
      {{"", {}, {}}, R"(ToolchainSelection(TvxVersion("")))"},
      {{"not a version", {}, {}}, R"(ToolchainSelection(TvxVersion("not a version")))"},
      {{{}, "a1b2c3d4e5", {}}, R"(ToolchainSelection(BundleId("a1b2c3d4e5")))"},
      {{{}, {}, "rel/../tc"}, "Path rel/../tc"},
      {{"v1", "a1b2c3d4e5", {}}, unreachable},
      {{"v1", {}, "/tc"}, unreachable},
      {{{}, "a1b2c3d4e5", "/tc"}, unreachable},
  };
  for (const Case& c : cases)
    EXPECT_EQ(describe_choice(cli::toolchain_choice_from_override(c.given)), c.expected);
}

// An install directory whose store the tests write.
class ResolveTest : public ::testing::Test {
 protected:
  // Creates the folder first, since a new temporary directory does not hold it; create_directories
  // accepts one that already exists, so a test may call this repeatedly.
  void write_store(std::string_view text) const {
    fs::create_directories(root());
    testing::write_file(root() / "toolchains.json", text);
  }
  fs::path root() const { return tmp_.path() / "toolchains"; }
  // The configuration gets the parent directory, not root(), so the code under test has to find
  // the "toolchains" folder below it by itself.
  config::Config configuration() const { return config::Config{tmp_.path(), std::nullopt}; }

  // Joins the whole error chain with " / ", outermost message first. An expected string with a
  // single message therefore also checks that the error carries no cause.
  std::string resolve(const ToolchainChoice& choice) const {
    const Result<ChosenToolchain> chosen = resolve_toolchain_choice(choice, configuration());
    if (!chosen)
      return fmt::format("error: {}", fmt::join(chosen.error().chain(), " / "));
    // "(none)" stands for an absent identifier, which is what a path choice yields.
    return fmt::format("{} as {}", chosen->dir.string(), chosen->identifier.value_or("(none)"));
  }

  // GoogleTest builds a new fixture object for each test, so no store written by one test is seen
  // by another.
  testing::TempDir tmp_;
};

ToolchainChoice version(std::string text) {
  return SelectionChoice{{tvx_version(std::move(text))}};
}
ToolchainChoice bundle(std::string text) {
  return SelectionChoice{{bundle_id(std::move(text))}};
}

// The bundle-id toolchain serves v1 and comes first; the toolchain stored as v1 serves it too; a toolchain
// stored under the version identifier "b2b2b2b2b2" looks like a bundle id.
constexpr std::string_view kStore = R"([{"schema":1,"default_toolchain":{"tvx_version":"v1"},"toolchains":[
  {"identifier":{"bundle_id":"a1b2c3d4e5"},"tvx_versions":["v0","v1"]},
  {"identifier":{"tvx_version":"v1"},"tvx_versions":["v1"]},
  {"identifier":{"tvx_version":"b2b2b2b2b2"},"tvx_versions":["v\"q"]}]}])";

TEST_F(ResolveTest, MatchesInStoredOrder) {
  // Two toolchains in this store serve v1, so asking for it shows that stored order decides:
  // a1b2c3d4e5 wins although a later entry has v1 as its identifier. In the raw string, v\"q is a
  // JSON escape, so the stored version is v"q, the same text the C++ literal in the table gives.
  write_store(kStore);
  struct Case {
    const char* name;
    ToolchainChoice choice;
    std::string expected;
  };
  const std::string r = root().string();
  const std::vector<Case> cases = {
      {"a version: the first toolchain serving it, whatever its identifier", version("v1"),
       r + "/a1b2c3d4e5 as a1b2c3d4e5"},
      {"a version served only by a version toolchain", version("v\"q"), r + "/b2b2b2b2b2 as b2b2b2b2b2"},
      {"the default version: the first toolchain serving it", DefaultChoice{},
       r + "/a1b2c3d4e5 as a1b2c3d4e5"},
      {"a bundle id", bundle("a1b2c3d4e5"), r + "/a1b2c3d4e5 as a1b2c3d4e5"},
      {"a bundle id stored under a version identifier", bundle("b2b2b2b2b2"),
       R"(error: Selected toolchain was not found: ToolchainSelection(BundleId("b2b2b2b2b2")))"},
      {"an identifier is not a version", version("b2b2b2b2b2"),
       R"(error: Selected toolchain was not found: ToolchainSelection(TvxVersion("b2b2b2b2b2")))"},
      {"a text that is no version, with a quote and a tab", version("x\"y\tz"),
       R"(error: Selected toolchain was not found: ToolchainSelection(TvxVersion("x\"y\tz")))"},
      {"matched byte for byte", version("V1"),
       R"(error: Selected toolchain was not found: ToolchainSelection(TvxVersion("V1")))"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolve(c.choice), c.expected) << c.name;
}

TEST_F(ResolveTest, Default) {
  struct Case {
    const char* name;
    std::string store;
    std::string expected;
  };
  // A missing default and a default that matches nothing give different messages, and the latter
  // says "Default" where an explicit choice says "Selected". In the last row the default v1 is
  // looked up among the served versions, so it leads to the folder a1b2c3d4e5.
  const Case cases[] = {
      {"no default",
       R"([{"schema":1,"toolchains":[{"identifier":{"tvx_version":"v1"},"tvx_versions":["v1"]}]}])",
       "error: Failed to find default toolchain"},
      {"a default no longer stored",
       R"([{"schema":1,"default_toolchain":{"bundle_id":"zzzzzzzzzz"},"toolchains":[]}])",
       R"(error: Default toolchain was not found: ToolchainSelection(BundleId("zzzzzzzzzz")))"},
      {"a bundle-id default by identifier",
       R"([{"schema":1,"default_toolchain":{"bundle_id":"a1b2c3d4e5"},"toolchains":[)"
       R"({"identifier":{"tvx_version":"a1b2c3d4e5"},"tvx_versions":["a1b2c3d4e5"]},)"
       R"({"identifier":{"bundle_id":"a1b2c3d4e5"},"tvx_versions":["v1"]}]}])",
       (root() / "a1b2c3d4e5").string() + " as a1b2c3d4e5"},
      {"a version default served by a bundle-id toolchain",
       R"([{"schema":1,"default_toolchain":{"tvx_version":"v1"},)"
       R"("toolchains":[{"identifier":{"bundle_id":"a1b2c3d4e5"},"tvx_versions":["v1"]}]}])",
       (root() / "a1b2c3d4e5").string() + " as a1b2c3d4e5"},
  };
  for (const Case& c : cases) {
    // The store must be replaced before each resolve, as all rows share one directory.
    write_store(c.store);
    EXPECT_EQ(resolve(DefaultChoice{}), c.expected) << c.name;
  }
}

TEST_F(ResolveTest, StoreThatCannotBeRead) {
  write_store("{not json");
  // Calls the function directly rather than through resolve(), so that the outer message and its
  // cause can be checked separately.
  const Result<ChosenToolchain> chosen = resolve_toolchain_choice(version("v1"), configuration());
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().message(), "Failed to read toolchains file");
  // Stops the test here on a null cause, which the next line would dereference.
  ASSERT_NE(chosen.error().cause(), nullptr);
  EXPECT_EQ(chosen.error().cause()->message(), "Failed to parse toolchains.json");
}

TEST_F(ResolveTest, NoStoreFile) {
  EXPECT_EQ(resolve(DefaultChoice{}), "error: Failed to find default toolchain");
  EXPECT_EQ(resolve(version("v1")),
            R"(error: Selected toolchain was not found: ToolchainSelection(TvxVersion("v1")))");
  // Without the file, the store is what the folders hold.
  fs::create_directories(root() / "v3");
  // The tag v3 makes the folder answer to that version, and with a null bundle id it is identified
  // as v3 too.
  testing::write_file(root() / "v3" / "manifest.json",
                      R"({"tvx_version":{"type":"tag","tag":"v3"},"bundle_id":null,"tvx_repo_url":"u",)"
                      R"("toolchain_bundler":{"name":"b","version":"1","commit_hash":"c","commit_date":"d",)"
                      R"("host":"h","build_timestamp":"t","classification":null,"dependencies":null}})");
  EXPECT_EQ(resolve(version("v3")), (root() / "v3").string() + " as v3");
  // Even a sole toolchain found by its folder does not become the default.
  EXPECT_EQ(resolve(DefaultChoice{}), "error: Failed to find default toolchain");
}

TEST_F(ResolveTest, StoredIdentifierThatCannotNameAFolder) {
  // The version v1 does match this entry; resolving fails only afterwards, when ".." would have to
  // serve as a folder name and would lead out of the toolchains folder.
  write_store(R"([{"schema":1,"toolchains":[{"identifier":{"tvx_version":".."},"tvx_versions":["v1"]}]}])");
  EXPECT_EQ(resolve(version("v1")), R"(error: Identifier TvxVersion("..") cannot name a toolchain folder)");
}

TEST_F(ResolveTest, PathIsTakenAsItIsWithoutReadingTheStore) {
  // Reading this store would fail, so a successful result shows that a path choice never gets that
  // far. The "./" in the path must survive as well.
  write_store("{not json");
  EXPECT_EQ(resolve(PathChoice{"rel/./tc"}), "rel/./tc as (none)");
}

TEST_F(ResolveTest, EnvironmentOfTheChosenFolder) {
  const fs::path tc = tmp_.path() / "tc";
  fs::create_directories(tc);
  // The folder exists but is still empty, so the failure comes from the missing environment.json,
  // and the chain runs from the general message down to the system's own error text.
  const Result<sdk::ToolchainEnvironment> missing =
      read_chosen_environment(ChosenToolchain{tc, std::nullopt});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(),
            (std::vector<std::string>{"Failed to discern toolchain environment",
                                      fmt::format("Failed to read toolchain environment from `{}`",
                                                  (tc / "environment.json").string()),
                                      "Failed to open file for reading the toolchain environment",
                                      "No such file or directory (os error 2)"}));
  testing::write_file(tc / "environment.json", R"({"env_vars":[{"type":"string","key":"K","value":"v"}]})");
  // The identifier is set here and was absent above; the environment is read from the folder.
  const Result<sdk::ToolchainEnvironment> read = read_chosen_environment(ChosenToolchain{tc, "x"});
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->toolchain_dir, tc);
  EXPECT_EQ(read->environment, (metadata::Environment{{metadata::ValueVariable{"K", "v"}}}));
}

}  // namespace
}  // namespace quendal::main
