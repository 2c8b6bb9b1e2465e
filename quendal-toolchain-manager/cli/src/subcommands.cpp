// Declarations of the toolchain manager's seven subcommands and of the option groups they share, and
// the readers of their parse results.
#include <array>
#include <quendal/common/cli_common.hpp>
#include <quendal/toolchain_manager/cli/subcommands.hpp>
#include <quendal/toolchain_manager/program/program.hpp>
#include <utility>

namespace quendal::cli {

namespace {

using cli_model::Arg;
using cli_model::ArgAction;
using cli_model::ArgGroup;
using cli_model::Command;
using cli_model::Matches;
using cli_model::PossibleValue;
using cli_model::ValueKind;

constexpr std::array kListStrategies{ListStrategy::ByTvxVersion, ListStrategy::ByIdentifier};
constexpr std::array kScriptTypes{ScriptType::Cmd, ScriptType::Sh};

// The texts of an enumeration as possible values, in declared order; its conversion compares exactly.
template <class E, std::size_t N>
std::vector<PossibleValue> possible_values(const std::array<E, N>& all, std::string_view (*display)(E)) {
  std::vector<PossibleValue> out;
  out.reserve(N);
  for (E value : all)
    out.push_back({std::string(display(value)), {}, false});
  return out;
}

template <class E, std::size_t N>
cli_model::ValueParser enum_parser(const std::array<E, N>& all, std::string_view (*display)(E)) {
  return cli_model::typed_parser<E>([all, display](std::string_view text) -> Result<E> {
    for (E value : all)
      if (display(value) == text)
        return value;
    return failf("invalid value '{}'", text);
  });
}

// A conversion whose error is a value with a text form: the text goes into the usage error.
template <class T, class E>
cli_model::ValueParser converting(std::expected<T, E> (*convert)(std::string_view),
                                  std::string (*message)(const E&)) {
  return cli_model::typed_parser<T>([convert, message](std::string_view text) -> Result<T> {
    std::expected<T, E> value = convert(text);
    if (!value)
      return fail(message(value.error()));
    return std::move(*value);
  });
}

Arg path_option(std::string id, std::string long_name) {
  Arg arg = Arg::option(std::move(id), std::move(long_name));
  arg.value_name("PATH").value_kind(ValueKind::Path);
  return arg;
}

}  // namespace

Command config_command() {
  Command command("config");
  command.about("Get/set toolchain manager settings");
  command.after_help("Variables:\n  [install-dir] <PATH>\n  [toolchain-index] <URL>\n");
  command.group(ArgGroup("ConfigOpts")
                    .member("show")
                    .member("set")
                    .member("unset")
                    .member("restore_default")
                    .required());
  command.arg(
      Arg::flag("show", "show")
          .help("Show current config settings")
          .long_help("Show current config settings\n\n"
                     "This always shows the current install directory, which on macOS is a fixed value.")
          .conflicts_with("update_config")
          .conflicts_with("restore_default"));
  command.arg(
      Arg::option("set", "set")
          .value_name("NAME=VALUE")
          .help("Set a config variable to the given value")
          .long_help("Set a config variable to the given value\n\n"
                     "Usage:\n"
                     "Single value: --set toolchain-index=https://example.com/path/to/index/file.json\n"
                     "Multiple values: --set install-dir=path/to/dir,toolchain-index="
                     "file:///absolute/path/to/local/index/file.json")
          .parser(converting(parse_config_set_list, display_assignment_error))
          .group("update_config"));
  command.arg(Arg::option("unset", "unset")
                  .value_name("NAME")
                  .help("Unset a config variable")
                  .long_help("Unset a config variable\n\n"
                             "Usage:\n"
                             "Single value: --unset toolchain-index\n"
                             "Multiple values: --unset install-dir,toolchain-index")
                  .parser(converting(parse_config_unset_list, config::display_variable_error))
                  .group("update_config"));
  command.arg(Arg::flag("restore_default", "restore-default")
                  .visible_alias("unset-all")
                  .help("Restore default configuration")
                  .long_help("Restore default configuration.\n\nNB: This unsets all config variables!")
                  .conflicts_with("show")
                  .conflicts_with("update_config"));
  command.group(ArgGroup("update_config").conflicts_with("show").conflicts_with("restore_default"));
  return command;
}

Command list_command() {
  Command command("list");
  command.about("List installed toolchains");
  command.group(ArgGroup("ListOpts"));
  command.arg(Arg::option("strategy", "list-by")
                  .value_name("STRATEGY")
                  .help("Strategy to use as basis for list")
                  .hidden()
                  .default_value(std::string(display_list_strategy(ListStrategy::ByTvxVersion)))
                  .possible_values(possible_values(kListStrategies, display_list_strategy))
                  .parser(enum_parser(kListStrategies, display_list_strategy)));
  return augment_install_dir_override(std::move(command));
}

Command search_command() {
  Command command("search");
  command.about("Search for installable toolchains");
  command.group(ArgGroup("SearchOpts"));
  command.arg(Arg::positional("search_substr")
                  .value_name("SEARCH_SUBSTR")
                  .help("Substring to search for. Leave empty to list all installable versions"));
  command.arg(
      Arg::flag("show_all", "show-all")
          .help("Show all available versions (this includes release candidates, dev-releases, etc.)"));
  command = augment_install_dir_override(std::move(command));
  return augment_toolchain_index_override(std::move(command));
}

Command launch_command() {
  Command command("launch");
  command.about("Launch applications/shells with the toolchain environment");
  command.group(ArgGroup("LaunchOpts"));
  command.group(ArgGroup("LaunchStrategyParser").member("cmd").member("terminal").required());
  command.arg(Arg::positional("cmd")
                  .value_name("COMMAND")
                  .action(ArgAction::Append)
                  .help("Launch arbitrary command")
                  .long_help("Launch arbitrary command.\n\n"
                             "If the arbitrary command contains --flags, run as: `launch -- arbitrary-cmd "
                             "--flag-1 --flag-2 ...`"));
  command.arg(Arg::flag("terminal", "terminal")
                  .help("Launch a new terminal/console application")
                  .long_help("Launch a new terminal/console application\n\n"
                             "This feature is not supported on Linux."));
  command.arg(
      path_option("chdir", "chdir").help("Change to the specified directory in the launched application"));
  command = augment_toolchain_override(std::move(command));
  return augment_install_dir_override(std::move(command));
}

Command env_command() {
  Command command("env");
  command.about("Display the toolchain environment");
  command.group(ArgGroup("EnvOpts"));
  command.arg(Arg::option("as_script", "as-script")
                  .value_name("SCRIPT_TYPE")
                  .action(ArgAction::OptionalValue)
                  .help("Write environment as script to be sourced in a terminal")
                  .long_help("Write environment as script to be sourced in a terminal\n\n"
                             "On Windows, this will assume \"sh\" if the SHELL env variable is set.")
                  .possible_values(possible_values(kScriptTypes, display_script_type))
                  .parser(enum_parser(kScriptTypes, display_script_type)));
  command = augment_toolchain_override(std::move(command));
  return augment_install_dir_override(std::move(command));
}

Command install_command() {
  Command command("install");
  command.about("Install toolchains");
  command.group(ArgGroup("InstallOpts"));
  command.arg(Arg::option("tvx_version", "tvx-version")
                  .value_name("VERSION")
                  .help("Install a toolchain from an Talvix SDK version"));
  command.arg(Arg::option("toolchain_bundle_id", "toolchain-bundle-id")
                  .hidden_alias("bundle-id")
                  .value_name("HASH")
                  .help("Install a toolchain from a toolchain bundle id"));
  command.arg(path_option("toolchain_bundle", "toolchain-bundle")
                  .hidden_alias("tarball")
                  .help("Install a toolchain from a toolchain bundle"));
  command.arg(Arg::flag("keep_old_toolchain_selection", "keep-old-toolchain-selection")
                  .help("Keep the previous default toolchain selection after install"));
  command = augment_toolchain_index_override(std::move(command));
  command = augment_install_dir_override(std::move(command));
  command.arg(Arg::flag("skip_cmake_registration", "skip-cmake-registration")
                  .help("Skip registration of the TvxToolchainConfig.cmake package during install"));
  // Named by its three members; registered after the flattened groups, like a group that options name.
  command.group(ArgGroup("install_opts")
                    .member("tvx_version")
                    .member("toolchain_bundle_id")
                    .member("toolchain_bundle")
                    .required()
                    .multiple(false));
  return command;
}

Command uninstall_command() {
  Command command("uninstall");
  command.about("Uninstall toolchains");
  command.visible_alias("remove");
  command.group(ArgGroup("UninstallOpts"));
  command.arg(Arg::option("tvx_version", "tvx-version")
                  .value_name("TVX_VERSION")
                  .required()
                  .help("Talvix SDK version for which to uninstall the toolchain"));
  return augment_install_dir_override(std::move(command));
}

Command augment_toolchain_override(Command command) {
  command.group(ArgGroup("ToolchainOverride")
                    .member("tvx_version")
                    .member("toolchain_bundle_id")
                    .member("toolchain_path")
                    .multiple(false));
  command.arg(Arg::option("tvx_version", "tvx-version")
                  .value_name("TVX_VERSION")
                  .help("Use the toolchain corresponding to the specified Talvix SDK version"));
  command.arg(Arg::option("toolchain_bundle_id", "toolchain-bundle-id")
                  .hidden_alias("bundle-id")
                  .value_name("BUNDLE_ID")
                  .help("Use the toolchain corresponding to the specified toolchain bundle-id"));
  command.arg(path_option("toolchain_path", "toolchain-path").help("Use the toolchain at the given path"));
  return command;
}

Command augment_install_dir_override(Command command) {
  command.group(ArgGroup("InstallDirOverride").member("install_dir"));
  command.arg(path_option("install_dir", "install-dir")
                  .help("Override the default directory where toolchains are installed"));
  return command;
}

Command augment_toolchain_index_override(Command command) {
  command.group(ArgGroup("ToolchainIndexOverride").member("toolchain_index"));
  command.arg(Arg::option("toolchain_index", "toolchain-index")
                  .value_name("URL")
                  .help("Override default toolchain index URL")
                  .parser(cli_model::typed_parser<url::Url>(url::Url::parse)));
  return command;
}

Command top_level_command(std::vector<Command> subcommands) {
  Command command{std::string(program::kProgramName)};
  command.group(ArgGroup("Opt"));
  for (Command& subcommand : subcommands)
    command.subcommand(std::move(subcommand));
  command = cli_common::augment_common_arguments(std::move(command));
  command = cli_common::augment_hidden_arguments(std::move(command));
  command.usage_name("quendal toolchain-manager");
  return command;
}

Result<ToolchainOverride> toolchain_override_from_matches(const Matches& matches) {
  ToolchainOverride out;
  out.tvx_version = QTRY(matches.one<std::string>("tvx_version"));
  out.toolchain_bundle_id = QTRY(matches.one<std::string>("toolchain_bundle_id"));
  out.toolchain_path = QTRY(matches.one<std::filesystem::path>("toolchain_path"));
  return out;
}

Result<InstallDirOverride> install_dir_override_from_matches(const Matches& matches) {
  InstallDirOverride out;
  out.install_dir = QTRY(matches.one<std::filesystem::path>("install_dir"));
  return out;
}

Result<ToolchainIndexOverride> toolchain_index_override_from_matches(const Matches& matches) {
  ToolchainIndexOverride out;
  out.toolchain_index = QTRY(matches.one<url::Url>("toolchain_index"));
  return out;
}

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
  out.tvx_version = QTRY(matches.required<std::string>("tvx_version"));
  out.install_dir_override = QTRY(install_dir_override_from_matches(matches));
  return out;
}

}  // namespace quendal::cli
