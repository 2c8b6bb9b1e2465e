// The toolchain manager's subcommands on the command line: the declaration of each in the command-line
// model, the reading of its parse results into its options record, the option groups they share, and
// the top-level command around them.
#pragma once

#include <quendal/common/cli_model.hpp>
#include <quendal/common/error.hpp>
#include <quendal/toolchain_manager/cli/config_options.hpp>
#include <quendal/toolchain_manager/cli/options.hpp>
#include <vector>

namespace quendal::cli {

// The declarations of the seven subcommands, each with its options, groups and help texts.
cli_model::Command config_command();
cli_model::Command list_command();
cli_model::Command search_command();
cli_model::Command launch_command();
cli_model::Command env_command();
cli_model::Command install_command();
cli_model::Command uninstall_command();

// Each reads one subcommand's parse results `matches` into its record. Errors mean that the
// declaration and the reader disagree.
Result<ConfigOpts> config_opts_from_matches(const cli_model::Matches& matches);
Result<ListOpts> list_opts_from_matches(const cli_model::Matches& matches);
Result<SearchOpts> search_opts_from_matches(const cli_model::Matches& matches);
Result<LaunchOpts> launch_opts_from_matches(const cli_model::Matches& matches);
Result<EnvOpts> env_opts_from_matches(const cli_model::Matches& matches);
Result<InstallOpts> install_opts_from_matches(const cli_model::Matches& matches);
Result<UninstallOpts> uninstall_opts_from_matches(const cli_model::Matches& matches);

// Each takes a command definition and returns it with the options and group of `ToolchainOverride`,
// of `InstallDirOverride` or of `ToolchainIndexOverride` added.
cli_model::Command augment_toolchain_override(cli_model::Command command);
cli_model::Command augment_install_dir_override(cli_model::Command command);
cli_model::Command augment_toolchain_index_override(cli_model::Command command);

// The option groups read from a subcommand's parse results `matches`.
Result<ToolchainOverride> toolchain_override_from_matches(const cli_model::Matches& matches);
Result<InstallDirOverride> install_dir_override_from_matches(const cli_model::Matches& matches);
Result<ToolchainIndexOverride> toolchain_index_override_from_matches(const cli_model::Matches& matches);

// The tool's top-level command: `subcommands` in the order given, then the options and the `help`
// subcommand that every tool of the family shares, shown in usage lines as "quendal toolchain-manager".
cli_model::Command top_level_command(std::vector<cli_model::Command> subcommands);

}  // namespace quendal::cli
