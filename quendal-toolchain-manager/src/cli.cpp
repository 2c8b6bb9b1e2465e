// The toolchain manager's command definition and the parse into `Opt`.
#include <cstdio>
#include <cstdlib>
#include <quendal/common/platform/terminal.hpp>
#include <quendal/toolchain_manager/cli.hpp>

namespace quendal::cli {

namespace {

using cli_model::ArgGroup;
using cli_model::Command;
using cli_model::Matches;

// Launch, env, list, search, install and uninstall all read the override through this helper, so
// each of those subcommands must define an argument with the id "install_dir". An absent option
// leaves the field empty.
Result<InstallDirOverride> install_dir_override_from_matches(const Matches& matches) {
  InstallDirOverride out;
  out.install_dir = QTRY(matches.one<std::filesystem::path>("install_dir"));
  return out;
}

// Shared by search and install, which must both define the id "toolchain_index".
Result<ToolchainIndexOverride> toolchain_index_override_from_matches(const Matches& matches) {
  ToolchainIndexOverride out;
  out.toolchain_index = QTRY(matches.one<url::Url>("toolchain_index"));
  return out;
}

// Copies the four options as given and does not check how they combine; `config_action_from_opts`
// later picks the action and rejects repeated variables. A whole comma-separated list arrives as
// one value, hence `one` with a vector type.
Result<ConfigOpts> config_opts_from_matches(const Matches& matches) {
  ConfigOpts out;
  out.show = QTRY(matches.flag("show"));
  out.set = QTRY(matches.one<std::vector<ConfigAssignment>>("set"));
  out.unset = QTRY(matches.one<std::vector<config::ConfigVariable>>("unset"));
  out.restore_default = QTRY(matches.flag("restore_default"));
  return out;
}

Result<ListOpts> list_opts_from_matches(const Matches& matches) {
  ListOpts out;
  out.strategy = QTRY(matches.required<ListStrategy>("strategy"));
  out.install_dir_override = QTRY(install_dir_override_from_matches(matches));
  return out;
}

Result<SearchOpts> search_opts_from_matches(const Matches& matches) {
  SearchOpts out;
  out.search_substr = QTRY(matches.one<std::string>("search_substr"));
  out.show_all = QTRY(matches.flag("show_all"));
  out.install_dir_override = QTRY(install_dir_override_from_matches(matches));
  out.toolchain_index_override = QTRY(toolchain_index_override_from_matches(matches));
  return out;
}

Result<LaunchOpts> launch_opts_from_matches(const Matches& matches) {
  LaunchOpts out;
  // Both launch forms are stored side by side here; `launch_target` decides between them later.
  out.launch_strategy.cmd = QTRY(matches.all<std::string>("cmd"));
  out.launch_strategy.terminal = QTRY(matches.flag("terminal"));
  out.chdir = QTRY(matches.one<std::filesystem::path>("chdir"));
  out.toolchain_override = QTRY(toolchain_override_from_matches(matches));
  out.install_dir_override = QTRY(install_dir_override_from_matches(matches));
  return out;
}

Result<EnvOpts> env_opts_from_matches(const Matches& matches) {
  EnvOpts out;
  out.as_script = QTRY(matches.optional_value<ScriptType>("as_script"));
  out.toolchain_override = QTRY(toolchain_override_from_matches(matches));
  out.install_dir_override = QTRY(install_dir_override_from_matches(matches));
  return out;
}

Result<InstallOpts> install_opts_from_matches(const Matches& matches) {
  InstallOpts out;
  out.tvx_version = QTRY(matches.one<std::string>("tvx_version"));
  out.toolchain_bundle_id = QTRY(matches.one<std::string>("toolchain_bundle_id"));
  out.toolchain_bundle = QTRY(matches.one<std::filesystem::path>("toolchain_bundle"));
  out.keep_old_toolchain_selection = QTRY(matches.flag("keep_old_toolchain_selection"));
  out.toolchain_index_override = QTRY(toolchain_index_override_from_matches(matches));
  out.install_dir_override = QTRY(install_dir_override_from_matches(matches));
  out.skip_cmake_registration = QTRY(matches.flag("skip_cmake_registration"));
  return out;
}

Result<UninstallOpts> uninstall_opts_from_matches(const Matches& matches) {
  UninstallOpts out;
  // Uninstall cannot do without a version, so the field is a plain string, whereas install reads
  // the same id as optional because a bundle id or a bundle path may be given instead.
  out.tvx_version = QTRY(matches.required<std::string>("tvx_version"));
  out.install_dir_override = QTRY(install_dir_override_from_matches(matches));
  return out;
}

// Lifts one subcommand's record into the common return type of `command_from_matches`. On success
// the optional is always filled, so an empty optional keeps its single meaning of no subcommand to
// run; an error passes through unchanged.
template <class T>
Result<std::optional<ManagerCommand>> some(Result<T>&& record) {
  if (!record)
    return std::unexpected(std::move(record).error());
  return std::optional<ManagerCommand>(std::move(*record));
}

// The subcommand's record; absent without a subcommand and for the shared `help` subcommand.
Result<std::optional<ManagerCommand>> command_from_matches(const Matches& matches) {
  const std::string* name = matches.subcommand_name();
  if (name == nullptr || *name == "help")
    return std::optional<ManagerCommand>();
  // Subcommand options are looked up in the subcommand's own matches, not in the outer ones. The
  // dereference relies on a subcommand name always coming with its matches.
  const Matches& sub = *matches.subcommand_matches();
  if (*name == "config")
    return some(config_opts_from_matches(sub));
  if (*name == "list")
    return some(list_opts_from_matches(sub));
  if (*name == "search")
    return some(search_opts_from_matches(sub));
  if (*name == "launch")
    return some(launch_opts_from_matches(sub));
  if (*name == "env")
    return some(env_opts_from_matches(sub));
  if (*name == "install")
    return some(install_opts_from_matches(sub));
  if (*name == "uninstall")
    return some(uninstall_opts_from_matches(sub));
  // Reached when a subcommand is defined but has no branch above, so a new subcommand needs both
  // its definition and a branch here.
  return failf("The subcommand '{}' wasn't recognized", *name);
}

Result<Opt> opt_from_matches(Matches& matches) {
  Opt opt;
  // The subcommand is converted first, so its error is the one reported when the shared arguments
  // would fail too. The shared arguments are read from the outer matches.
  opt.command = QTRY(command_from_matches(matches));
  opt.common_arguments = QTRY(cli_common::common_arguments_from_matches(matches));
  opt.hidden_arguments = QTRY(cli_common::hidden_arguments_from_matches(matches));
  return opt;
}

// Ends the process through `std::_Exit`, which runs no destructors of static objects and no
// `atexit` handlers and need not flush stdio buffers, so the text goes out through
// `platform::write_all` beforehand. A failed write to standard error is ignored and `status` is
// kept, as there is nowhere left to report it.
[[noreturn]] void show_and_exit(platform::StdStream stream, const std::string& text, int status) {
  auto written = platform::write_all(stream, text);
  if (!written && stream == platform::StdStream::Out) {
    // A help page that did not reach its reader is no success.
    (void)platform::write_all(
        platform::StdStream::Err,
        format_error_report(std::move(written).error().context("Failed to print help")));
    std::_Exit(1);
  }
  std::_Exit(status);
}

}  // namespace

// Each augment step consumes the command and returns the extended one, hence the repeated moves.
// The definition is built afresh on every call, and `parse_arguments` calls it a second time when
// it has to format a conversion error.
Command build_command() {
  Command command("quendal-toolchain-manager");
  command.group(ArgGroup("Opt"));
  command = augment_subcommands(std::move(command));
  command = cli_common::augment_common_arguments(std::move(command));
  command = cli_common::augment_hidden_arguments(std::move(command));
  command.usage_name("quendal toolchain-manager");
  return command;
}

// Used by both launch and env. The three ways to name a toolchain are copied without choosing
// among them.
Result<ToolchainOverride> toolchain_override_from_matches(const Matches& matches) {
  ToolchainOverride out;
  out.tvx_version = QTRY(matches.one<std::string>("tvx_version"));
  out.toolchain_bundle_id = QTRY(matches.one<std::string>("toolchain_bundle_id"));
  out.toolchain_path = QTRY(matches.one<std::filesystem::path>("toolchain_path"));
  return out;
}

// A non-empty command wins even if `terminal` is also set. With neither, the result is an error
// rather than a default target.
Result<LaunchTarget> launch_target(LaunchStrategyParser strategy) {
  if (!strategy.cmd.empty())
    return LaunchCommand{std::move(strategy.cmd)};
  if (strategy.terminal)
    return LaunchTerminal{};
  return fail(std::string(kUnreachableLaunchOptions));
}

ParseResult parse_arguments(std::vector<std::string> args) {
  return parse_arguments(std::move(args), cli_model::process_environment());
}

ParseResult parse_arguments(std::vector<std::string> args, const cli_model::Environment& env) {
  cli_model::ParseOutcome outcome = cli_model::parse(build_command(), std::move(args), env);
  if (auto* help = std::get_if<cli_model::HelpDisplay>(&outcome))
    return std::move(*help);
  if (auto* usage = std::get_if<cli_model::UsageError>(&outcome))
    return std::move(*usage);
  Result<Opt> opt = opt_from_matches(std::get<cli_model::Matches>(outcome));
  // A value that parsed but could not be converted is reported as a usage error too, so
  // `parse_options` ends with status 2 for it, as for a mistyped option. The message is taken from
  // the conversion error.
  if (!opt)
    return cli_model::UsageError{cli_model::format_usage_error(build_command(), opt.error().message())};
  return std::move(*opt);
}

// Returns only when there are options to act on. Help goes to standard output with status 0, a
// usage error to standard error with status 2, and both end the process here.
Opt parse_options(int argc, char** argv) {
  std::vector<std::string> args;
  // Starts at 1 to leave out the program name; with `argc` of 0 or 1 the list stays empty.
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
  ParseResult result = parse_arguments(std::move(args));
  if (auto* help = std::get_if<cli_model::HelpDisplay>(&result))
    show_and_exit(platform::StdStream::Out, help->text, 0);
  if (auto* usage = std::get_if<cli_model::UsageError>(&result))
    show_and_exit(platform::StdStream::Err, usage->text, 2);
  // `std::get` cannot throw here, because `show_and_exit` never returns and so the other two
  // alternatives are already ruled out.
  return std::move(std::get<Opt>(result));
}

}  // namespace quendal::cli
