// The toolchain manager's command line: its definition in the command-line model and the parse of the
// process arguments into the records that start-up reads.
#pragma once

#include <filesystem>
#include <optional>
#include <quendal/common/cli_common.hpp>
#include <quendal/common/cli_model.hpp>
#include <quendal/common/error.hpp>
#include <quendal/common/url.hpp>
#include <quendal/toolchain_manager/cli_config.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quendal::cli {

// Messages of the operations that rely on what the command definition guarantees, should a guarantee
// ever be broken (internal errors).
inline constexpr std::string_view kUnreachableToolchainOverride =
    "internal error: entered unreachable code: critical error in parsing";
inline constexpr std::string_view kUnreachableLaunchOptions =
    "internal error: entered unreachable code: Incorrect handling of launch options.";
inline constexpr std::string_view kUnreachableConfigCombination =
    "internal error: entered unreachable code: critical parsing error: invalid argument combination";

// Values of `--list-by`, in the order offered.
enum class ListStrategy { ByTvxVersion, ByIdentifier };

// Values of `--as-script`, in the order offered.
enum class ScriptType { Cmd, Sh };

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

// The subcommand given, with its options; alternatives in the order of the subcommands.
using ManagerCommand =
    std::variant<ConfigOpts, ListOpts, SearchOpts, LaunchOpts, EnvOpts, InstallOpts, UninstallOpts>;

// The parsed command line.
struct Opt {
  std::optional<ManagerCommand> command{};  // absent without a subcommand and for `help`
  cli_common::CommonArguments common_arguments{};
  cli_common::HiddenArguments hidden_arguments{};
};

// The complete command definition, built afresh on every call.
cli_model::Command build_command();

// Each takes a command definition and returns it with these added: the seven subcommands; the options
// and group of `ToolchainOverride`, of `InstallDirOverride`, of `ToolchainIndexOverride`.
cli_model::Command augment_subcommands(cli_model::Command command);
cli_model::Command augment_toolchain_override(cli_model::Command command);
cli_model::Command augment_install_dir_override(cli_model::Command command);
cli_model::Command augment_toolchain_index_override(cli_model::Command command);

// The `ToolchainOverride` of a subcommand's parse results `matches`.
Result<ToolchainOverride> toolchain_override_from_matches(const cli_model::Matches& matches);

// What `launch` starts: the command and its arguments, or a new terminal.
struct LaunchCommand {
  std::vector<std::string> cmd{};
  friend bool operator==(const LaunchCommand&, const LaunchCommand&) = default;
};
struct LaunchTerminal {
  friend bool operator==(const LaunchTerminal&, const LaunchTerminal&) = default;
};
using LaunchTarget = std::variant<LaunchCommand, LaunchTerminal>;

// A non-empty `cmd` wins over `terminal`.
Result<LaunchTarget> launch_target(LaunchStrategyParser strategy);

// `Opt`, or the help page or usage error that the parser shows instead.
using ParseResult = std::variant<Opt, cli_model::HelpDisplay, cli_model::UsageError>;

// Parses `args` (the program path removed) against `build_command()`.
ParseResult parse_arguments(std::vector<std::string> args);
ParseResult parse_arguments(std::vector<std::string> args, const cli_model::Environment& env);

// Parses the process arguments. Does not return when the parser shows its help page (standard output,
// status 0) or a usage error (standard error, status 2): the process ends here.
Opt parse_options(int argc, char** argv);

}  // namespace quendal::cli
