// The toolchain manager's subcommands on the command line: each options record bound, field by field, to
// its declaration in the command-line model (which also reads the parse results back into it), the
// option groups they share, and the top-level command around them.
#pragma once

#include <quendal/common/cli_bind.hpp>
#include <quendal/common/cli_model.hpp>
#include <quendal/common/error.hpp>
#include <quendal/toolchain_manager/cli/config_options.hpp>
#include <quendal/toolchain_manager/cli/options.hpp>
#include <vector>

namespace quendal::cli {

// The seven subcommands, each with its options, groups and help texts.
cli_bind::Subcommand<ConfigOpts> config_subcommand();
cli_bind::Subcommand<ListOpts> list_subcommand();
cli_bind::Subcommand<SearchOpts> search_subcommand();
cli_bind::Subcommand<LaunchOpts> launch_subcommand();
cli_bind::Subcommand<EnvOpts> env_subcommand();
cli_bind::Subcommand<InstallOpts> install_subcommand();
cli_bind::Subcommand<UninstallOpts> uninstall_subcommand();

// Each takes a command definition and returns it with the options and group of `ToolchainOverride`,
// of `InstallDirOverride` or of `ToolchainIndexOverride` added.
cli_model::Command augment_toolchain_override(cli_model::Command command);
cli_model::Command augment_install_dir_override(cli_model::Command command);
cli_model::Command augment_toolchain_index_override(cli_model::Command command);

// The option groups read from a subcommand's parse results `matches`. Errors mean that the results are
// not those of a command that declares the group.
Result<ToolchainOverride> toolchain_override_from_matches(const cli_model::Matches& matches);
Result<InstallDirOverride> install_dir_override_from_matches(const cli_model::Matches& matches);
Result<ToolchainIndexOverride> toolchain_index_override_from_matches(const cli_model::Matches& matches);

// The tool's top-level command: `subcommands` in the order given, then the options and the `help`
// subcommand that every tool of the family shares, shown in usage lines as "quendal toolchain-manager".
cli_model::Command top_level_command(std::vector<cli_model::Command> subcommands);

}  // namespace quendal::cli
