// The parse into `Opt` and the dispatch to the handlers, both driven by the table of subcommands.
#include <cstddef>
#include <quendal/toolchain_manager/main/subcommands.hpp>
#include <type_traits>
#include <utility>

namespace quendal::main {
namespace {

using cli_model::Command;
using cli_model::Matches;

constexpr std::size_t kSubcommandCount = std::tuple_size_v<std::remove_cvref_t<decltype(kSubcommands)>>;

// The record of the table's subcommand number `index` read from `matches`.
template <std::size_t I = 0>
Result<ManagerCommand> read_subcommand(std::size_t index, const Matches& matches) {
  if constexpr (I < kSubcommandCount) {
    if (index == I)
      return ManagerCommand(std::in_place_index<I>, QTRY(std::get<I>(kSubcommands).read(matches)));
    return read_subcommand<I + 1>(index, matches);
  } else {
    return fail("internal error: no such subcommand");
  }
}

// The subcommand's record; absent without a subcommand and for the family's `help` subcommand, which
// the table does not hold.
Result<std::optional<ManagerCommand>> command_from_matches(const Command& command, const Matches& matches) {
  const std::string* name = matches.subcommand_name();
  if (name == nullptr)
    return std::optional<ManagerCommand>();
  const std::vector<Command>& declared = command.subcommands();
  for (std::size_t index = 0; index < kSubcommandCount && index < declared.size(); ++index) {
    if (declared[index].name() == *name)
      return std::optional<ManagerCommand>(QTRY(read_subcommand(index, *matches.subcommand_matches())));
  }
  if (*name == "help")
    return std::optional<ManagerCommand>();
  return failf("The subcommand '{}' wasn't recognized", *name);
}

Result<Opt> opt_from_matches(const Command& command, Matches& matches) {
  Opt opt;
  opt.command = QTRY(command_from_matches(command, matches));
  opt.common_arguments = QTRY(cli_common::common_arguments_from_matches(matches));
  opt.hidden_arguments = QTRY(cli_common::hidden_arguments_from_matches(matches));
  return opt;
}

// The configuration that the handler of `opts` gets: `--install-dir` and then `--toolchain-index` where
// the subcommand has them, but the configured install directory when `--toolchain-path` chooses the
// toolchain.
template <class Opts>
config::Config effective_config(config::Config configuration, const Opts& opts) {
  if constexpr (requires { opts.install_dir_override; }) {
    bool path_given = false;
    if constexpr (requires { opts.toolchain_override; })
      path_given = opts.toolchain_override.toolchain_path.has_value();
    if (!path_given)
      configuration =
          config::override_install_dir(std::move(configuration), opts.install_dir_override.install_dir);
  }
  if constexpr (requires { opts.toolchain_index_override; })
    configuration = config::override_toolchain_index(std::move(configuration),
                                                     opts.toolchain_index_override.toolchain_index);
  return configuration;
}

template <class Opts>
Result<> run_subcommand(const Subcommand<Opts>& subcommand, Opts opts, config::Config configuration,
                        const output::Output& output) {
  if constexpr (requires { opts.toolchain_override; }) {
    if (subcommand.ignored_install_dir == IgnoredInstallDir::WarnAtStartUp &&
        opts.install_dir_override.install_dir && opts.toolchain_override.toolchain_path)
      QTRY(output::print_warning(output, kInstallDirIgnoredWarning));
  }
  const config::Config effective = effective_config(std::move(configuration), opts);
  return subcommand.handle(effective, std::move(opts), output);
}

template <std::size_t... I>
std::vector<Command> declare_all(std::index_sequence<I...>) {
  std::vector<Command> commands;
  commands.reserve(sizeof...(I));
  (commands.push_back(std::get<I>(kSubcommands).declare()), ...);
  return commands;
}

template <std::size_t I = 0>
Result<> dispatch_at(ManagerCommand& command, config::Config& configuration, const output::Output& output) {
  if constexpr (I < kSubcommandCount) {
    if (command.index() == I)
      return run_subcommand(std::get<I>(kSubcommands), std::move(std::get<I>(command)),
                            std::move(configuration), output);
    return dispatch_at<I + 1>(command, configuration, output);
  } else {
    return fail("internal error: no such subcommand");
  }
}

}  // namespace

Command build_command() {
  return cli::top_level_command(declare_all(std::make_index_sequence<kSubcommandCount>()));
}

ParseResult parse_arguments(std::vector<std::string> args) {
  return parse_arguments(std::move(args), cli_model::process_environment());
}

ParseResult parse_arguments(std::vector<std::string> args, const cli_model::Environment& env) {
  const Command command = build_command();
  cli_model::ParseOutcome outcome = cli_model::parse(command, std::move(args), env);
  if (auto* help = std::get_if<cli_model::HelpDisplay>(&outcome))
    return std::move(*help);
  if (auto* usage = std::get_if<cli_model::UsageError>(&outcome))
    return std::move(*usage);
  Result<Opt> opt = opt_from_matches(command, std::get<Matches>(outcome));
  if (!opt)
    return cli_model::UsageError{cli_model::format_usage_error(command, opt.error().message())};
  return std::move(*opt);
}

Result<> dispatch(ManagerCommand command, config::Config configuration, const output::Output& output) {
  return dispatch_at(command, configuration, output);
}

}  // namespace quendal::main
