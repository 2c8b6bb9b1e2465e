// What the store reads from the toolchain folders themselves: the rebuild of the toolchain list, one
// toolchain's manifest and `.manager-version`, and a toolchain's environment.
#pragma once

#include <filesystem>
#include <optional>
#include <quendal/common/error.hpp>
#include <quendal/metadata/environment.hpp>
#include <quendal/toolchain_manager/sdk/toolchain.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quendal::sdk {

// The part of a toolchain's `.manager-version` that the rebuild reads.
struct VersionReduced {
  std::string name;
  std::string version;
};

// A toolchain's environment with the folder it was read from.
struct ToolchainEnvironment {
  metadata::Environment environment;
  std::filesystem::path toolchain_dir;
};

// The toolchains read from the folders of `root`, in listing order; a missing root gives none.
Result<std::vector<Toolchain>> scan_install_dir(const std::filesystem::path& root);

// The next toolchain read from an entry of `listing` (entries that cannot be read are logged and
// passed over), or none at the end.
std::optional<Toolchain> read_toolchain_entries(std::filesystem::directory_iterator& listing);

// The toolchain installed in `folder`, from its `manifest.json`; its `.manager-version` is only logged.
Result<Toolchain> read_installed_toolchain(const std::filesystem::path& folder);

// Parses the text of a `.manager-version` file: an object with the texts "name" and "version" (other
// keys skipped) or an array of the two; the error is the JSON reader's.
Result<VersionReduced> parse_version_reduced(std::string_view text);

// The `environment.json` of the toolchain in `folder`, with a copy of `folder`.
Result<ToolchainEnvironment> read_toolchain_environment(const std::filesystem::path& folder);

}  // namespace quendal::sdk
