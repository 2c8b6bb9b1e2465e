// The parse into `Opt` and the dispatch to the handlers, both driven by the table of subcommands.
#include <quendal/toolchain_manager/main/subcommands.hpp>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quendal::main {
namespace {

using cli_model::Command;
using cli_model::Matches;

// The command line of every subcommand of the table, in its order.
auto command_lines() {
  return std::apply([](const auto&... entry) { return std::tuple{entry.command_line()...}; }, kSubcommands);
}
using CommandLines = decltype(command_lines());

Command build_command(const CommandLines& lines) {
  std::vector<Command> commands;
  commands.reserve(std::tuple_size_v<CommandLines>);
  std::apply([&](const auto&... line) { (commands.push_back(line.declare()), ...); }, lines);
  return cli::top_level_command(std::move(commands));
}

// The record of the subcommand named `name`, read from its parse results `matches`; none when `line`
// is another subcommand's.
template <class Opts>
std::optional<Result<ManagerCommand>> read_if_named(const cli_bind::Subcommand<Opts>& line,
                                                    std::string_view name, const Matches& matches) {
  if (line.command.name() != name)
    return std::nullopt;
  Result<Opts> opts = line.read(matches);
  if (!opts)
    return Result<ManagerCommand>(std::unexpected(std::move(opts).error()));
  return Result<ManagerCommand>(ManagerCommand(std::in_place_type<Opts>, std::move(*opts)));
}

// The subcommand's record; absent without a subcommand and for the family's `help` subcommand, which
// the table does not hold.
Result<std::optional<ManagerCommand>> command_from_matches(const CommandLines& lines,
                                                           const Matches& matches) {
  const std::string* name = matches.subcommand_name();
  if (name == nullptr)
    return std::optional<ManagerCommand>();
  std::optional<Result<ManagerCommand>> read;
  std::apply(
      [&](const auto&... line) {
        (void)((read = read_if_named(line, *name, *matches.subcommand_matches())).has_value() || ...);
      },
      lines);
  if (read)
    return std::optional<ManagerCommand>(QTRY(std::move(*read)));
  if (*name == "help")
    return std::optional<ManagerCommand>();
  return failf("The subcommand '{}' wasn't recognized", *name);
}

Result<Opt> opt_from_matches(const CommandLines& lines, Matches& matches) {
  Opt opt;
  opt.command = QTRY(command_from_matches(lines, matches));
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

}  // namespace

Command build_command() {
  return build_command(command_lines());
}

ParseResult parse_arguments(std::vector<std::string> args) {
  return parse_arguments(std::move(args), cli_model::process_environment());
}

ParseResult parse_arguments(std::vector<std::string> args, const cli_model::Environment& env) {
  const CommandLines lines = command_lines();
  const Command command = build_command(lines);
  cli_model::ParseOutcome outcome = cli_model::parse(command, std::move(args), env);
  if (auto* help = std::get_if<cli_model::HelpDisplay>(&outcome))
    return std::move(*help);
  if (auto* usage = std::get_if<cli_model::UsageError>(&outcome))
    return std::move(*usage);
  Result<Opt> opt = opt_from_matches(lines, std::get<Matches>(outcome));
  if (!opt)
    return cli_model::UsageError{cli_model::format_usage_error(command, opt.error().message())};
  return std::move(*opt);
}

Result<> dispatch(ManagerCommand command, config::Config configuration, const output::Output& output) {
  return std::visit(
      [&](auto& opts) {
        using Opts = std::remove_cvref_t<decltype(opts)>;
        return run_subcommand(std::get<Subcommand<Opts>>(kSubcommands), std::move(opts),
                              std::move(configuration), output);
      },
      command);
}

}  // namespace quendal::main
