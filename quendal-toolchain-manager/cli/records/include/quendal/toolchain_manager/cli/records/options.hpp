// The records that the toolchain manager's subcommands read from their command line, and the option
// groups that several subcommands share: plain data, for the modules that take them, which know nothing
// of how the command line declares or parses them.
#pragma once

#include <filesystem>
#include <optional>
#include <quendal/common/url.hpp>
#include <quendal/toolchain_manager/environment/script.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quendal::cli {

// Values of `--list-by`, in the order offered.
enum class ListStrategy { ByTvxVersion, ByIdentifier };

// Values of `--as-script`, in the order offered.
using ScriptType = environment::ScriptType;

// "tvx-version" / "identifier".
std::string_view display_list_strategy(ListStrategy strategy);
// "cmd" / "sh".
std::string_view display_script_type(ScriptType type);

// At most one of the three is present (`launch`, `env`).
struct ToolchainOverride {
  std::optional<std::string> tvx_version{};               // --tvx-version
  std::optional<std::string> toolchain_bundle_id{};       // --toolchain-bundle-id, --bundle-id
  std::optional<std::filesystem::path> toolchain_path{};  // --toolchain-path

  friend bool operator==(const ToolchainOverride&, const ToolchainOverride&) = default;
};

struct InstallDirOverride {
  std::optional<std::filesystem::path> install_dir{};  // --install-dir

  friend bool operator==(const InstallDirOverride&, const InstallDirOverride&) = default;
};

struct ToolchainIndexOverride {
  std::optional<url::Url> toolchain_index{};  // --toolchain-index, an absolute URL

  friend bool operator==(const ToolchainIndexOverride&, const ToolchainIndexOverride&) = default;
};

struct ListOpts {
  ListStrategy strategy = ListStrategy::ByTvxVersion;  // --list-by (hidden)
  InstallDirOverride install_dir_override{};

  friend bool operator==(const ListOpts&, const ListOpts&) = default;
};

struct SearchOpts {
  std::optional<std::string> search_substr{};  // SEARCH_SUBSTR
  bool show_all = false;                       // --show-all
  InstallDirOverride install_dir_override{};
  ToolchainIndexOverride toolchain_index_override{};

  friend bool operator==(const SearchOpts&, const SearchOpts&) = default;
};

// At least one of the two is given.
struct LaunchStrategyParser {
  std::vector<std::string> cmd{};  // COMMAND and its arguments; empty when not given
  bool terminal = false;           // --terminal

  friend bool operator==(const LaunchStrategyParser&, const LaunchStrategyParser&) = default;
};

struct LaunchOpts {
  LaunchStrategyParser launch_strategy{};
  std::optional<std::filesystem::path> chdir{};  // --chdir
  ToolchainOverride toolchain_override{};
  InstallDirOverride install_dir_override{};

  friend bool operator==(const LaunchOpts&, const LaunchOpts&) = default;
};

// `--as-script`: nullopt when not given, an empty inner optional when given without a value.
using AsScript = std::optional<std::optional<ScriptType>>;

struct EnvOpts {
  AsScript as_script{};
  ToolchainOverride toolchain_override{};
  InstallDirOverride install_dir_override{};

  friend bool operator==(const EnvOpts&, const EnvOpts&) = default;
};

// Exactly one of the first three is present.
struct InstallOpts {
  std::optional<std::string> tvx_version{};                 // --tvx-version
  std::optional<std::string> toolchain_bundle_id{};         // --toolchain-bundle-id, --bundle-id
  std::optional<std::filesystem::path> toolchain_bundle{};  // --toolchain-bundle, --tarball
  bool keep_old_toolchain_selection = false;                // --keep-old-toolchain-selection
  ToolchainIndexOverride toolchain_index_override{};
  InstallDirOverride install_dir_override{};
  bool skip_cmake_registration = false;  // --skip-cmake-registration

  friend bool operator==(const InstallOpts&, const InstallOpts&) = default;
};

struct UninstallOpts {
  std::string tvx_version{};  // --tvx-version, always given
  InstallDirOverride install_dir_override{};

  friend bool operator==(const UninstallOpts&, const UninstallOpts&) = default;
};

}  // namespace quendal::cli
