// The list of installed toolchains that `list` shows: by toolchain or by version, as a text table and
// as JSON.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <quendal/common/error.hpp>
#include <quendal/common/json_text.hpp>
#include <quendal/common/style.hpp>
#include <quendal/toolchain_manager/sdk/store.hpp>
#include <string>
#include <variant>
#include <vector>

namespace quendal::sdk {

// One row of the list by version. The folder is kept as its text, which is all that the list shows of
// it: a list of thousands of rows then holds one string per row, not a path split into components.
struct VersionPath {
  std::string tvx_version;
  std::string path;
};

struct ByToolchain {
  std::optional<ToolchainSelection> default_toolchain;
  std::vector<Toolchain> toolchains;
};
struct ByVersion {
  std::optional<ToolchainSelection> default_toolchain;
  std::vector<VersionPath> entries;
};
using ToolchainList = std::variant<ByToolchain, ByVersion>;

// One row per version of each toolchain of `store` (consumed), with the toolchain's folder; fails for a
// toolchain whose identifier cannot name a folder.
Result<ToolchainList> list_by_version(const std::filesystem::path& install_dir, ToolchainsStore&& store);

// The text table of `list`, headers bold when `colors` is on; empty when it has no rows.
std::string display_toolchain_list(const ToolchainList& list, style::Colors colors);

// {"toolchains": [...]} without the default.
Result<nlohmann::json> serialize_toolchain_list(const ToolchainList& list);

// {"path": ..., "tvx_version": ...}; a path that is not valid UTF-8 gives "path contains invalid UTF-8
// characters".
Result<nlohmann::json> serialize_version_path(const VersionPath& row);

// The result forms that `output::info` shows: the table (headers bold as standard output allows) and
// the JSON value.
std::string text_form(const ToolchainList& list);
Result<nlohmann::json> json_form(const ToolchainList& list);

// The JSON form written without building it (see `output::WritableReport`): the error of `json_form`,
// and then the text that its value gives.
Result<void> check_json_form(const ToolchainList& list);
Result<void> write_json_form(json_text::Writer& writer, const ToolchainList& list);

}  // namespace quendal::sdk
