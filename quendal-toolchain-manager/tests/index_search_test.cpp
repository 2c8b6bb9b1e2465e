/*
 * Follows a version search from index entries to its output. installable_versions lists the
 * versions newest entry first, the retain functions narrow that list in place, and search_versions
 * combines them with the options and the store of installed toolchains. The result is then
 * rendered as a table or as JSON. Indexes are built in memory, so nothing is downloaded; only the
 * store is read from disk, from a temporary install folder.
 */
#include <gtest/gtest.h>

#include <quendal/testing/files.hpp>
#include <quendal/testing/temp_dir.hpp>
#include <quendal/toolchain_manager/index/search.hpp>

namespace quendal::index {
namespace {

namespace fs = std::filesystem;
using Versions = std::vector<std::string>;

// The toolchain list is left empty on purpose: a V1 entry is still listed by its version text.
ToolchainIndexEntry v1(std::string version) {
  return ToolchainIndexEntryV1{std::move(version), {}};
}

// The metadata is filler; the expected results depend only on the key.
ToolchainIndexEntry v2(std::string key) {
  return ToolchainIndexEntryV2{std::move(key), {"1", "a.tar.gz", "00"}};
}

ToolchainIndex index_of(std::vector<ToolchainIndexEntry> entries) {
  return ToolchainIndex{url::Url::parse("https://downloads.example/index.json").value(), std::move(entries)};
}

TEST(InstallableVersions, LastEntryFirstWithoutBundleIds) {
  struct Case {
    const char* name;
    std::vector<ToolchainIndexEntry> entries;
    Versions expected;
  };
  // The skipped keys are ten letters and digits with no leading "v" pattern, in either case of
  // letters. Entries v1.0, v2.0, v2.1-rc1 come out as v2.1-rc1, v2.0, v1.0: plain reversal, with
  // no sorting by version number.
  const Case cases[] = {
      {"none", {}, {}},
      {"both versions", {v1("v1.0"), v2("v2.0"), v2("v2.1-rc1")}, {"v2.1-rc1", "v2.0", "v1.0"}},
      {"bundle ids skipped", {v2("a1b2c3d4e5"), v2("v3.0"), v2("ABCDE12345")}, {"v3.0"}},
      // Repeated versions stay, in reverse document order; a V1 version is taken as it is.
      {"repeats", {v2("v1.0"), v1("v1.0"), v1("latest")}, {"latest", "v1.0", "v1.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto versions = installable_versions(index_of(c.entries));
    ASSERT_TRUE(versions) << versions.error().message();
    EXPECT_EQ(*versions, c.expected);
  }
}

// One bad key fails the whole call, and the v1.0 already found is not returned. The same text in a
// V1 entry is accepted, as the "repeats" case above shows.
TEST(InstallableVersions, KeyThatIsNoIdentifierFailsTheSearch) {
  // Read from the last entry, so the bad key is met after the good one.
  const auto versions = installable_versions(index_of({v2("latest"), v2("v1.0")}));
  ASSERT_FALSE(versions);
  EXPECT_EQ(versions.error().message(), "String latest did not match any known identifier patterns");
  EXPECT_EQ(versions.error().cause(), nullptr);
}

TEST(RetainVersions, ReleasesAndSubstrings) {
  const Versions all{"v2.5.0", "v2.5.0-rc1", "V2.5.1", "v10-beta", "v1.0"};
  // The retain functions change their argument, so each check works on its own copy of the list.
  Versions releases = all;
  retain_release_versions(releases);
  EXPECT_EQ(releases, (Versions{"v2.5.0", "V2.5.1", "v1.0"}));

  struct Case {
    const char* search;
    Versions expected;
  };
  // The search text must occur within the version, not the other way round, so "v2.5.0-rc1x" finds
  // nothing although it begins with a listed version. An empty text matches everything.
  const Case cases[] = {
      {"", all},
      {"2.5", {"v2.5.0", "v2.5.0-rc1", "V2.5.1"}},
      {"v2", {"v2.5.0", "v2.5.0-rc1"}},  // case counts
      {"-", {"v2.5.0-rc1", "v10-beta"}},
      {"v2.5.0-rc1x", {}},
  };
  for (const Case& c : cases) {
    Versions versions = all;
    retain_versions_containing(versions, c.search);
    EXPECT_EQ(versions, c.expected) << c.search;
  }
}

class SearchTest : public ::testing::Test {
 protected:
  // The install folder is not created until this runs, so a test that skips it searches with no
  // store present.
  void write_store(std::string_view text) const {
    fs::create_directories(install_dir_ / "toolchains");
    testing::write_file(install_dir_ / "toolchains" / "toolchains.json", text);
  }

  Result<VersionSearchResult> search(std::vector<ToolchainIndexEntry> entries, cli::SearchOpts opts) const {
    return search_versions(index_of(std::move(entries)), config::Config{install_dir_, std::nullopt},
                           std::move(opts));
  }

  testing::TempDir dir_;
  fs::path install_dir_ = dir_.path() / "tvx";
};

TEST_F(SearchTest, OptionsPickTheVersions) {
  const std::vector<ToolchainIndexEntry> entries{v2("v2.5.0"), v2("v2.5.0-rc1"), v1("v1.0"),
                                                 v2("a1b2c3d4e5")};
  struct Case {
    std::optional<std::string> search;
    bool show_all;
    Versions expected;
  };
  // Both filters apply together: "rc" finds v2.5.0-rc1 only with show_all, because pre-releases
  // are otherwise dropped. The bundle id is missing from each result, even with show_all.
  const Case cases[] = {
      {std::nullopt, false, {"v1.0", "v2.5.0"}},
      {std::nullopt, true, {"v1.0", "v2.5.0-rc1", "v2.5.0"}},
      {"2.5", false, {"v2.5.0"}},
      {"rc", true, {"v2.5.0-rc1"}},
      {"rc", false, {}},
      {"", false, {"v1.0", "v2.5.0"}},
  };
  for (const Case& c : cases) {
    // Writes "(none)" for an absent search so that it can be told apart from the empty one in the
    // last case.
    SCOPED_TRACE(c.search.value_or("(none)") + (c.show_all ? " --show-all" : ""));
    const auto result = search(entries, cli::SearchOpts{c.search, c.show_all, {}, {}});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->versions, c.expected);
    EXPECT_EQ(serialize_search_result(*result).value(), nlohmann::json({{"tvx_versions", c.expected}}));
  }
}

TEST_F(SearchTest, TableMarksInstalledVersions) {
  // Only an exact version text of a stored toolchain counts as installed, whichever toolchain serves it.
  write_store(R"([{"schema": 1, "default_toolchain": null, "toolchains": [
      {"identifier": {"bundle_id": "a1b2c3d4e5"}, "tvx_versions": ["v2.5.0", "v3"]},
      {"identifier": {"tvx_version": "v9"}, "tvx_versions": []},
      {"identifier": {"tvx_version": "v4"}, "tvx_versions": ["v4"]}]}])");
  struct Case {
    std::vector<ToolchainIndexEntry> entries;
    std::string expected;
  };
  // The first column is as wide as the longest version or the header, whichever is greater, plus
  // two blanks. For v2.5.0.1234 that is 11 + 2 = 13, so "Version" gets six blanks. The five
  // accented characters count as 10 bytes, so their row gets 5 blanks of fill plus the 2. v2.5 is
  // not installed although v2.5.0 is, and with no versions even the header is left out.
  const Case cases[] = {
      {{}, ""},
      // The column is at least as wide as its header.
      {{v2("v3"), v2("v2.5.0")},
       "Version  Status\n"
       "v2.5.0   Installed\n"
       "v3       Installed\n"},
      {{v2("v2.5"), v1("v2.5.0"), v2("v2.5.0.1234")},
       "Version      Status\n"
       "v2.5.0.1234  Not installed\n"
       "v2.5.0       Installed\n"
       "v2.5         Not installed\n"},
      // The width counts bytes (ten for five two-byte characters) but the fill counts characters.
      {{v1("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"), v1("v1.0")},
       "Version     Status\n"
       "v1.0        Not installed\n"
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9       Not installed\n"},
      {{v1("v\xc3\xa9")},
       "Version  Status\n"
       "v\xc3\xa9       Not installed\n"},
      // A toolchain's identifier is not one of its versions; a version listed twice shows twice.
      {{v2("v4"), v1("v9"), v2("v4"), v2("v3")},
       "Version  Status\n"
       "v3       Installed\n"
       "v4       Installed\n"
       "v9       Not installed\n"
       "v4       Installed\n"},
  };
  for (const Case& c : cases) {
    const auto result = search(c.entries, cli::SearchOpts{});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(display_search_result(*result, style::Colors::Off), c.expected);
  }
  const auto result = search({v2("v2.5.0")}, cli::SearchOpts{});
  ASSERT_TRUE(result);
  // The bold codes wrap the header words only and do not count towards the width, so the columns
  // line up as they do without colour.
  EXPECT_EQ(display_search_result(*result, style::Colors::On),
            "\x1b[1mVersion\x1b[0m  \x1b[1mStatus\x1b[0m\n"
            "v2.5.0   Installed\n");
  // The JSON form carries the versions alone, without their installed status.
  EXPECT_EQ(serialize_search_result(*result).value().dump(), R"({"tvx_versions":["v2.5.0"]})");
}

TEST_F(SearchTest, StoreErrorIsReturnedUnchanged) {
  write_store("[");
  // The expected error is taken from reading the same broken store directly, so its wording is not
  // repeated here. Comparing whole chains means that any context added by the search would fail
  // the test.
  const auto expected = sdk::read_store(install_dir_);
  ASSERT_FALSE(expected);
  const auto result = search({v2("v1.0")}, cli::SearchOpts{});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(), expected.error().chain());
}

}  // namespace
}  // namespace quendal::index
