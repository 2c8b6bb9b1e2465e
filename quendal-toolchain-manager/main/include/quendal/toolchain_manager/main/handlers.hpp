// The subcommand handlers that start-up dispatches to, and the table that pairs each with its command
// line. Each handler runs one command on the effective configuration (the per-run overrides applied) with
// its options record, reports through the output handle, and returns the errors of the library unchanged
// unless its command adds context.
#pragma once

#include <quendal/common/cli_bind.hpp>
#include <quendal/common/error.hpp>
#include <quendal/common/output.hpp>
#include <quendal/toolchain_manager/cli/config_options.hpp>
#include <quendal/toolchain_manager/cli/options.hpp>
#include <quendal/toolchain_manager/cli/subcommands.hpp>
#include <quendal/toolchain_manager/config/config.hpp>
#include <string_view>
#include <tuple>

namespace quendal::main {

// Shown when `--install-dir` is given beside `--toolchain-path`, which wins.
inline constexpr std::string_view kInstallDirIgnoredWarning =
    "The `--install-dir` flag is not used due to the presence of the `--toolchain-path` flag. This "
    "combination of flags will in the future be turned into a hard error.";

// `config`, on the configuration as start-up loaded it: `--show` prints it; `--set` and `--unset` apply
// to it and save it whole; `--restore-default` saves the defaults. Prints nothing on success but for
// `--show`.
Result<> handle_config(const config::Config& loaded, cli::ConfigOpts opts, const output::Output& output);

// `list`: the installed toolchains, grouped by version (`ByTvxVersion`) or as stored (`ByIdentifier`).
Result<> handle_list(const config::Config& configuration, cli::ListOpts opts, const output::Output& output);

// `uninstall`: removes the version given with `--tvx-version` and, when its toolchain serves no version
// any more, the toolchain; both report through their tasks.
Result<> handle_uninstall(const config::Config& configuration, cli::UninstallOpts opts,
                          const output::Output& output);

// `env`: the chosen toolchain's environment as a list of its variables (text or JSON), or with
// `--as-script` as a script written straight to standard output.
Result<> handle_env(const config::Config& configuration, cli::EnvOpts opts, const output::Output& output);

// `search`: the installable versions of the index (fetched, or its cached copy), with whether each is
// installed.
Result<> handle_search(const config::Config& configuration, cli::SearchOpts opts,
                       const output::Output& output);

// `launch`: runs the command (a terminal is not available on this system) in the chosen toolchain's
// environment and waits for it. A command that fails ends the run with its exit status.
Result<> handle_launch(const config::Config& configuration, cli::LaunchOpts opts,
                       const output::Output& output);

// `install`: installs the toolchain of `--tvx-version`, `--toolchain-bundle-id` or `--toolchain-bundle`,
// registers its CMake package (unless skipped or already installed) and makes it the default (unless
// kept); the task "install_toolchain" closes with the outcome.
Result<> handle_install(const config::Config& configuration, cli::InstallOpts opts,
                        const output::Output& output);

// Whether start-up itself warns, before the handler runs, that `--install-dir` is not used because
// `--toolchain-path` is given as well (`env`); `launch` reports it from its handler.
enum class IgnoredInstallDir { HandlerReports, WarnAtStartUp };

// One subcommand whose options record is `Opts`: its command line and its handler, paired by the record's
// type. The per-run overrides that start-up applies follow from the option groups the record holds
// (`install_dir_override`, `toolchain_index_override`).
template <class Opts>
struct Subcommand {
  cli_bind::Subcommand<Opts> (*command_line)();
  Result<> (*handle)(const config::Config& configuration, Opts opts, const output::Output& output);
  IgnoredInstallDir ignored_install_dir = IgnoredInstallDir::HandlerReports;
};

// The subcommands in the order of the help page. The parse finds an entry by its subcommand's name and
// the dispatch by its record's type, so each record may stand here once only.
inline constexpr std::tuple kSubcommands{
    Subcommand<cli::ConfigOpts>{cli::config_subcommand, handle_config},
    Subcommand<cli::ListOpts>{cli::list_subcommand, handle_list},
    Subcommand<cli::SearchOpts>{cli::search_subcommand, handle_search},
    Subcommand<cli::LaunchOpts>{cli::launch_subcommand, handle_launch},
    Subcommand<cli::EnvOpts>{cli::env_subcommand, handle_env, IgnoredInstallDir::WarnAtStartUp},
    Subcommand<cli::InstallOpts>{cli::install_subcommand, handle_install},
    Subcommand<cli::UninstallOpts>{cli::uninstall_subcommand, handle_uninstall},
};

}  // namespace quendal::main
