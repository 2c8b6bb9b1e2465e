// The parsed command line and the dispatch, both driven by the table of subcommands (`kSubcommands`),
// which also drives the help and the description of the command line.
#pragma once

#include <optional>
#include <quendal/common/cli_common.hpp>
#include <quendal/common/cli_model.hpp>
#include <quendal/common/error.hpp>
#include <quendal/common/output.hpp>
#include <quendal/toolchain_manager/config/config.hpp>
#include <quendal/toolchain_manager/main/handlers.hpp>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace quendal::main {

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
