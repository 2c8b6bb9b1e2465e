// The tool's subcommands, each declared once: its command line (the declaration and the reader of its
// options record) and its handler. This one table drives the parse, the dispatch and the description of
// the command line.
#pragma once

#include <optional>
#include <quendal/common/cli_common.hpp>
#include <quendal/common/cli_model.hpp>
#include <quendal/common/error.hpp>
#include <quendal/common/output.hpp>
#include <quendal/toolchain_manager/cli/subcommands.hpp>
#include <quendal/toolchain_manager/config/config.hpp>
#include <quendal/toolchain_manager/main/handlers.hpp>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace quendal::main {

// Whether start-up itself warns, before the handler runs, that `--install-dir` is not used because
// `--toolchain-path` is given as well (`env`); `launch` reports it from its handler.
enum class IgnoredInstallDir { HandlerReports, WarnAtStartUp };

// One subcommand whose options record is `Opts`. The per-run overrides that start-up applies follow from
// the option groups the record holds (`install_dir_override`, `toolchain_index_override`).
template <class Opts>
struct Subcommand {
  cli_model::Command (*declare)();
  Result<Opts> (*read)(const cli_model::Matches& matches);
  Result<> (*handle)(const config::Config& configuration, Opts opts, const output::Output& output);
  IgnoredInstallDir ignored_install_dir = IgnoredInstallDir::HandlerReports;
};

// The subcommands in the order of the help page.
inline constexpr std::tuple kSubcommands{
    Subcommand<cli::ConfigOpts>{cli::config_command, cli::config_opts_from_matches, handle_config},
    Subcommand<cli::ListOpts>{cli::list_command, cli::list_opts_from_matches, handle_list},
    Subcommand<cli::SearchOpts>{cli::search_command, cli::search_opts_from_matches, handle_search},
    Subcommand<cli::LaunchOpts>{cli::launch_command, cli::launch_opts_from_matches, handle_launch},
    Subcommand<cli::EnvOpts>{cli::env_command, cli::env_opts_from_matches, handle_env,
                             IgnoredInstallDir::WarnAtStartUp},
    Subcommand<cli::InstallOpts>{cli::install_command, cli::install_opts_from_matches, handle_install},
    Subcommand<cli::UninstallOpts>{cli::uninstall_command, cli::uninstall_opts_from_matches,
                                   handle_uninstall},
};

namespace detail {
template <class Table>
struct CommandOf;
template <class... Opts>
struct CommandOf<std::tuple<Subcommand<Opts>...>> {
  using type = std::variant<Opts...>;
};
}  // namespace detail

// The subcommand given, with its options: one alternative per entry of `kSubcommands`, in its order.
using ManagerCommand = detail::CommandOf<std::remove_cvref_t<decltype(kSubcommands)>>::type;

// The parsed command line.
struct Opt {
  std::optional<ManagerCommand> command{};  // absent without a subcommand and for `help`
  cli_common::CommonArguments common_arguments{};
  cli_common::HiddenArguments hidden_arguments{};
};

// The complete command definition, built afresh on every call.
cli_model::Command build_command();

// `Opt`, or the help page or usage error that the parser shows instead.
using ParseResult = std::variant<Opt, cli_model::HelpDisplay, cli_model::UsageError>;

// Parses `args` (the program path removed) against `build_command()`, reading option values from the
// process environment or from `env`.
ParseResult parse_arguments(std::vector<std::string> args);
ParseResult parse_arguments(std::vector<std::string> args, const cli_model::Environment& env);

// Applies the per-run overrides of `command` to `configuration` and runs its handler; for `env`, first
// the warning when `--install-dir` is not used.
Result<> dispatch(ManagerCommand command, config::Config configuration, const output::Output& output);

}  // namespace quendal::main
