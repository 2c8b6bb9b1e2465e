// The result of `search`: the installable SDK versions of the index, with whether the store holds them.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <quendal/common/error.hpp>
#include <quendal/common/style.hpp>
#include <quendal/toolchain_manager/cli/records/options.hpp>
#include <quendal/toolchain_manager/config/config.hpp>
#include <quendal/toolchain_manager/index/index.hpp>
#include <quendal/toolchain_manager/sdk/store.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quendal::index {

// The versions are picked when the result is made, so that an index key that is no identifier fails the
// search, not its printing.
struct VersionSearchResult {
  sdk::ToolchainsStore store;  // read-only
  ToolchainIndex index;
  std::optional<std::string> search_substr;
  bool show_all = false;
  std::vector<std::string> versions;  // `installable_versions`, filtered by `show_all` and `search_substr`
};

// The version texts that `search` offers, last entry first; a `V2` key that is no identifier fails with
// the identifier parse error, bundle ids are skipped.
Result<std::vector<std::string>> installable_versions(const ToolchainIndex& index);

// Drops every text that contains "-".
void retain_release_versions(std::vector<std::string>& versions);

// Keeps only the texts that contain `search` (bytes compared exactly).
void retain_versions_containing(std::vector<std::string>& versions, std::string_view search);

// The result from `index`, the store of `configuration.install_dir` read read-only, and `opts`; the
// store's error unchanged, or the error of `installable_versions`.
Result<VersionSearchResult> search_versions(ToolchainIndex index, const config::Config& configuration,
                                            cli::SearchOpts opts);

// The text table (headers bold when `colors` is on) and the JSON value {"tvx_versions": [...]}.
std::string display_search_result(const VersionSearchResult& result, style::Colors colors);
Result<nlohmann::json> serialize_search_result(const VersionSearchResult& result);

// The result forms that `output::info` shows.
std::string text_form(const VersionSearchResult& result);
Result<nlohmann::json> json_form(const VersionSearchResult& result);

}  // namespace quendal::index
