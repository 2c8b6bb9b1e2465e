/*
 * Checks which description extras `build_description_extras` gives for a configuration, drawing on
 * a cached index and on the toolchain store. The tests put files under a temporary home and
 * install directory, call the builder and compare a flat text form of its records, so content and
 * order are both pinned. A source that cannot be used costs its own records but does not fail the
 * call, and the two `Flag` records are expected in each case.
 */
#include <gtest/gtest.h>

#include <quendal/testing/files.hpp>
#include <quendal/testing/scoped_env.hpp>
#include <quendal/testing/temp_dir.hpp>
#include <quendal/toolchain_manager/index/index.hpp>
#include <quendal/toolchain_manager/main/json_args.hpp>
#include <string>
#include <vector>

namespace quendal::main {
namespace {

namespace fs = std::filesystem;
using cli_json::DescriptionExtra;

// "VALUE_NAME: a, b" for a `ValueName` record of possible values, "flag ID" for a `Flag` record.
std::vector<std::string> summary(const std::vector<DescriptionExtra>& extras) {
  std::vector<std::string> out;
  for (const DescriptionExtra& extra : extras) {
    if (const auto* record = std::get_if<cli_json::ValueName>(&extra)) {
      std::string line = record->value_name + ":";
      // A record whose values have another form keeps its bare name and colon, so it reads the
      // same as one with an empty list of possible values.
      if (const auto* possible = std::get_if<cli_json::Possible>(&record->values.form))
        for (const std::string& text : possible->values)
          line += " " + text;
      out.push_back(line);
    } else if (const auto* flag = std::get_if<cli_json::Flag>(&extra)) {
      out.push_back("flag " + flag->id);
    } else {
      out.push_back("argument");
    }
  }
  return out;
}

class JsonArgsTest : public ::testing::Test {
 protected:
  // A failed ASSERT returns from this helper alone; the calling test goes on and then fails on its
  // own expectations.
  void write_cache(const url::Url& index_url, std::string_view text) {
    auto path = index::index_cache_path(index_url);
    ASSERT_TRUE(path) << path.error().message();
    testing::write_file(*path, text);
  }

  // Declared first because the initializers of the next two members use its path. Destruction runs
  // in reverse, so the environment variable is restored before the folder goes.
  testing::TempDir dir_;
  testing::ScopedEnv home_env_{"QUENDAL_HOME", (dir_.path() / "home").string()};
  config::Config config_{dir_.path() / "tvx", std::nullopt};
};

// The first key is expected under VERSION and the second under HASH. The third, v1.1-rc1, is
// expected in neither.
constexpr std::string_view kIndex = R"([
  {"json_api_version": 2, "key": "v1.0", "metadata": ["1", "a", "b"]},
  {"json_api_version": 2, "key": "a1b2c3d4e5", "metadata": ["1", "a", "b"]},
  {"json_api_version": 2, "key": "v1.1-rc1", "metadata": ["1", "a", "b"]}
])";

TEST_F(JsonArgsTest, WithoutConfiguredIndexTheDefaultIndexCacheIsRead) {
  const Result<url::Url>& default_url = config::default_index_url();
  ASSERT_TRUE(default_url) << default_url.error().message();
  write_cache(*default_url, kIndex);
  Result<std::vector<DescriptionExtra>> extras = build_description_extras(config_);
  ASSERT_TRUE(extras) << extras.error().message();
  // No store file was written, which gives the two store records without values instead of leaving
  // them out.
  EXPECT_EQ(summary(*extras), (std::vector<std::string>{"VERSION: v1.0", "HASH: a1b2c3d4e5", "TVX_VERSION:",
                                                        "BUNDLE_ID:", "flag set", "flag unset"}));

  // A configured index has a cache of its own, here none: the index records are left out.
  auto other = url::Url::parse("https://other.example/index.json");
  ASSERT_TRUE(other);
  config_.toolchain_index = *other;
  extras = build_description_extras(config_);
  ASSERT_TRUE(extras) << extras.error().message();
  EXPECT_EQ(summary(*extras),
            (std::vector<std::string>{"TVX_VERSION:", "BUNDLE_ID:", "flag set", "flag unset"}));
}

TEST_F(JsonArgsTest, StoreThatCannotBeReadLeavesOutItsRecords) {
  fs::create_directories(config_.install_dir / "toolchains");
  // Valid JSON, but 1 is not a store entry. Unlike a missing store, this drops TVX_VERSION and
  // BUNDLE_ID altogether.
  testing::write_file(config_.install_dir / "toolchains" / "toolchains.json", "[1]");
  Result<std::vector<DescriptionExtra>> extras = build_description_extras(config_);
  ASSERT_TRUE(extras) << extras.error().message();
  EXPECT_EQ(summary(*extras), (std::vector<std::string>{"flag set", "flag unset"}));
}

}  // namespace
}  // namespace quendal::main
