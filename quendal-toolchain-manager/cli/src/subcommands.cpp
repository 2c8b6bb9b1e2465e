// The toolchain manager's seven subcommands and the option groups they share: every option bound once
// to the field of its record.
#include <array>
#include <expected>
#include <quendal/common/cli_common.hpp>
#include <quendal/toolchain_manager/cli/subcommands.hpp>
#include <quendal/toolchain_manager/program/program.hpp>
#include <utility>

namespace quendal::cli {

namespace {

using cli_bind::Fields;
using cli_model::Arg;
using cli_model::ArgGroup;
using cli_model::Command;
using cli_model::Matches;
using cli_model::PossibleValue;

// An enumeration offered by its texts, in declared order; a given text converts to the value whose text
// it equals exactly.
template <class E, std::size_t N>
struct Choices {
  std::array<E, N> all;
  std::string_view (*display)(E);

  std::vector<PossibleValue> texts() const {
    std::vector<PossibleValue> out;
    out.reserve(N);
    for (E value : all)
      out.push_back({std::string(display(value)), {}, false});
    return out;
  }
  Result<E> operator()(std::string_view text) const {
    for (E value : all)
      if (display(value) == text)
        return value;
    return failf("invalid value '{}'", text);
  }
};

constexpr Choices<ListStrategy, 2> kListStrategies{{ListStrategy::ByTvxVersion, ListStrategy::ByIdentifier},
                                                   display_list_strategy};
constexpr Choices<ScriptType, 2> kScriptTypes{{ScriptType::Cmd, ScriptType::Sh}, display_script_type};

// A conversion whose error is a value with a text form: the text goes into the usage error.
template <class T, class E>
auto converting(std::expected<T, E> (*convert)(std::string_view), std::string (*message)(const E&)) {
  return [convert, message](std::string_view text) -> Result<T> {
    std::expected<T, E> value = convert(text);
    if (!value)
      return fail(message(value.error()));
    return std::move(*value);
  };
}

Fields<ToolchainOverride> toolchain_override_fields() {
  return Fields<ToolchainOverride>(ArgGroup("ToolchainOverride").multiple(false))
      .field(&ToolchainOverride::tvx_version,
             Arg::option("tvx_version", "tvx-version")
                 .value_name("TVX_VERSION")
                 .help("Use the toolchain corresponding to the specified Talvix SDK version"))
      .field(&ToolchainOverride::toolchain_bundle_id,
             Arg::option("toolchain_bundle_id", "toolchain-bundle-id")
                 .hidden_alias("bundle-id")
                 .value_name("BUNDLE_ID")
                 .help("Use the toolchain corresponding to the specified toolchain bundle-id"))
      .field(&ToolchainOverride::toolchain_path, Arg::option("toolchain_path", "toolchain-path")
                                                     .value_name("PATH")
                                                     .help("Use the toolchain at the given path"));
}

Fields<InstallDirOverride> install_dir_override_fields() {
  return Fields<InstallDirOverride>(ArgGroup("InstallDirOverride"))
      .field(&InstallDirOverride::install_dir,
             Arg::option("install_dir", "install-dir")
                 .value_name("PATH")
                 .help("Override the default directory where toolchains are installed"));
}

Fields<ToolchainIndexOverride> toolchain_index_override_fields() {
  return Fields<ToolchainIndexOverride>(ArgGroup("ToolchainIndexOverride"))
      .field(&ToolchainIndexOverride::toolchain_index,
             Arg::option("toolchain_index", "toolchain-index")
                 .value_name("URL")
                 .help("Override default toolchain index URL"),
             url::Url::parse);
}

}  // namespace

cli_bind::Subcommand<ConfigOpts> config_subcommand() {
  Command command("config");
  command.about("Get/set toolchain manager settings");
  command.after_help("Variables:\n  [install-dir] <PATH>\n  [toolchain-index] <URL>\n");
  return {std::move(command),
          Fields<ConfigOpts>(ArgGroup("ConfigOpts").required())
              .field(&ConfigOpts::show,
                     Arg::flag("show", "show")
                         .help("Show current config settings")
                         .long_help("Show current config settings\n\n"
                                    "This always shows the current install directory, which on macOS is a "
                                    "fixed value.")
                         .conflicts_with("update_config")
                         .conflicts_with("restore_default"))
              .field(&ConfigOpts::set,
                     Arg::option("set", "set")
                         .value_name("NAME=VALUE")
                         .help("Set a config variable to the given value")
                         .long_help("Set a config variable to the given value\n\n"
                                    "Usage:\n"
                                    "Single value: --set toolchain-index=https://example.com/path/to/index/"
                                    "file.json\n"
                                    "Multiple values: --set install-dir=path/to/dir,toolchain-index="
                                    "file:///absolute/path/to/local/index/file.json")
                         .group("update_config"),
                     converting(parse_config_set_list, display_assignment_error))
              .field(&ConfigOpts::unset,
                     Arg::option("unset", "unset")
                         .value_name("NAME")
                         .help("Unset a config variable")
                         .long_help("Unset a config variable\n\n"
                                    "Usage:\n"
                                    "Single value: --unset toolchain-index\n"
                                    "Multiple values: --unset install-dir,toolchain-index")
                         .group("update_config"),
                     converting(parse_config_unset_list, config::display_variable_error))
              .field(&ConfigOpts::restore_default,
                     Arg::flag("restore_default", "restore-default")
                         .visible_alias("unset-all")
                         .help("Restore default configuration")
                         .long_help("Restore default configuration.\n\nNB: This unsets all config variables!")
                         .conflicts_with("show")
                         .conflicts_with("update_config"))
              .group(ArgGroup("update_config").conflicts_with("show").conflicts_with("restore_default"))};
}

cli_bind::Subcommand<ListOpts> list_subcommand() {
  Command command("list");
  command.about("List installed toolchains");
  return {std::move(command),
          Fields<ListOpts>(ArgGroup("ListOpts"))
              .field(&ListOpts::strategy,
                     Arg::option("strategy", "list-by")
                         .value_name("STRATEGY")
                         .help("Strategy to use as basis for list")
                         .hidden()
                         .default_value(std::string(display_list_strategy(ListStrategy::ByTvxVersion)))
                         .possible_values(kListStrategies.texts()),
                     kListStrategies)
              .flatten(&ListOpts::install_dir_override, install_dir_override_fields())};
}

cli_bind::Subcommand<SearchOpts> search_subcommand() {
  Command command("search");
  command.about("Search for installable toolchains");
  return {std::move(command),
          Fields<SearchOpts>(ArgGroup("SearchOpts"))
              .field(&SearchOpts::search_substr,
                     Arg::positional("search_substr")
                         .value_name("SEARCH_SUBSTR")
                         .help("Substring to search for. Leave empty to list all installable versions"))
              .field(&SearchOpts::show_all,
                     Arg::flag("show_all", "show-all")
                         .help("Show all available versions (this includes release candidates, dev-releases, "
                               "etc.)"))
              .flatten(&SearchOpts::install_dir_override, install_dir_override_fields())
              .flatten(&SearchOpts::toolchain_index_override, toolchain_index_override_fields())};
}

cli_bind::Subcommand<LaunchOpts> launch_subcommand() {
  Command command("launch");
  command.about("Launch applications/shells with the toolchain environment");
  Fields<LaunchStrategyParser> strategy =
      Fields<LaunchStrategyParser>(ArgGroup("LaunchStrategyParser").required())
          .field(&LaunchStrategyParser::cmd,
                 Arg::positional("cmd")
                     .value_name("COMMAND")
                     .help("Launch arbitrary command")
                     .long_help("Launch arbitrary command.\n\n"
                                "If the arbitrary command contains --flags, run as: `launch -- arbitrary-cmd "
                                "--flag-1 --flag-2 ...`"))
          .field(&LaunchStrategyParser::terminal,
                 Arg::flag("terminal", "terminal")
                     .help("Launch a new terminal/console application")
                     .long_help("Launch a new terminal/console application\n\n"
                                "This feature is not supported on Linux."));
  return {std::move(command),
          Fields<LaunchOpts>(ArgGroup("LaunchOpts"))
              .flatten(&LaunchOpts::launch_strategy, std::move(strategy))
              .field(&LaunchOpts::chdir,
                     Arg::option("chdir", "chdir")
                         .value_name("PATH")
                         .help("Change to the specified directory in the launched application"))
              .flatten(&LaunchOpts::toolchain_override, toolchain_override_fields())
              .flatten(&LaunchOpts::install_dir_override, install_dir_override_fields())};
}

cli_bind::Subcommand<EnvOpts> env_subcommand() {
  Command command("env");
  command.about("Display the toolchain environment");
  return {std::move(command),
          Fields<EnvOpts>(ArgGroup("EnvOpts"))
              .field(&EnvOpts::as_script,
                     Arg::option("as_script", "as-script")
                         .value_name("SCRIPT_TYPE")
                         .help("Write environment as script to be sourced in a terminal")
                         .long_help("Write environment as script to be sourced in a terminal\n\n"
                                    "On Windows, this will assume \"sh\" if the SHELL env variable is set.")
                         .possible_values(kScriptTypes.texts()),
                     kScriptTypes)
              .flatten(&EnvOpts::toolchain_override, toolchain_override_fields())
              .flatten(&EnvOpts::install_dir_override, install_dir_override_fields())};
}

cli_bind::Subcommand<InstallOpts> install_subcommand() {
  Command command("install");
  command.about("Install toolchains");
  return {std::move(command),
          Fields<InstallOpts>(ArgGroup("InstallOpts"))
              .field(&InstallOpts::tvx_version, Arg::option("tvx_version", "tvx-version")
                                                    .value_name("VERSION")
                                                    .help("Install a toolchain from an Talvix SDK version")
                                                    .group("install_opts"))
              .field(&InstallOpts::toolchain_bundle_id,
                     Arg::option("toolchain_bundle_id", "toolchain-bundle-id")
                         .hidden_alias("bundle-id")
                         .value_name("HASH")
                         .help("Install a toolchain from a toolchain bundle id")
                         .group("install_opts"))
              .field(&InstallOpts::toolchain_bundle, Arg::option("toolchain_bundle", "toolchain-bundle")
                                                         .hidden_alias("tarball")
                                                         .value_name("PATH")
                                                         .help("Install a toolchain from a toolchain bundle")
                                                         .group("install_opts"))
              .field(&InstallOpts::keep_old_toolchain_selection,
                     Arg::flag("keep_old_toolchain_selection", "keep-old-toolchain-selection")
                         .help("Keep the previous default toolchain selection after install"))
              .flatten(&InstallOpts::toolchain_index_override, toolchain_index_override_fields())
              .flatten(&InstallOpts::install_dir_override, install_dir_override_fields())
              .field(&InstallOpts::skip_cmake_registration,
                     Arg::flag("skip_cmake_registration", "skip-cmake-registration")
                         .help("Skip registration of the TvxToolchainConfig.cmake package during install"))
              // Exactly one source of the toolchain.
              .group(ArgGroup("install_opts").required().multiple(false))};
}

cli_bind::Subcommand<UninstallOpts> uninstall_subcommand() {
  Command command("uninstall");
  command.about("Uninstall toolchains");
  command.visible_alias("remove");
  return {std::move(command),
          Fields<UninstallOpts>(ArgGroup("UninstallOpts"))
              .field(&UninstallOpts::tvx_version,
                     Arg::option("tvx_version", "tvx-version")
                         .value_name("TVX_VERSION")
                         .help("Talvix SDK version for which to uninstall the toolchain"))
              .flatten(&UninstallOpts::install_dir_override, install_dir_override_fields())};
}

Command augment_toolchain_override(Command command) {
  return toolchain_override_fields().declare(std::move(command));
}

Command augment_install_dir_override(Command command) {
  return install_dir_override_fields().declare(std::move(command));
}

Command augment_toolchain_index_override(Command command) {
  return toolchain_index_override_fields().declare(std::move(command));
}

Result<ToolchainOverride> toolchain_override_from_matches(const Matches& matches) {
  return toolchain_override_fields().read(matches);
}

Result<InstallDirOverride> install_dir_override_from_matches(const Matches& matches) {
  return install_dir_override_fields().read(matches);
}

Result<ToolchainIndexOverride> toolchain_index_override_from_matches(const Matches& matches) {
  return toolchain_index_override_fields().read(matches);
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

}  // namespace quendal::cli
