#include <fmt/format.h>
#include <gtest/gtest.h>

#include <quendal/toolchain_manager/cli/subcommands.hpp>
#include <quendal/toolchain_manager/main/subcommands.hpp>

namespace quendal::cli {
namespace {

using config::ConfigVariable;
using main::build_command;
using main::ManagerCommand;
using main::Opt;
using main::parse_arguments;
using main::ParseResult;

// Reports every variable as unset, so that the results do not depend on the environment of the
// machine running the tests.
const cli_model::Environment kNoEnv = [](const std::string&) { return std::optional<std::string>(); };

// The placeholder keeps an empty argument list visible in failure messages, where an empty string
// would look like missing text.
std::string joined(const std::vector<std::string>& args) {
  return args.empty() ? std::string("(none)") : fmt::format("{}", fmt::join(args, " "));
}

// Fatal assertions cannot be used in a function that returns a value, so a wrong outcome is
// recorded with ADD_FAILURE and a default `Opt` is returned. The calling test then carries on, and
// its later checks may fail as a consequence.
Opt parsed(const std::vector<std::string>& args) {
  ParseResult result = parse_arguments(args, kNoEnv);
  if (auto* usage = std::get_if<cli_model::UsageError>(&result))
    ADD_FAILURE() << joined(args) << ":\n" << usage->text;
  if (std::holds_alternative<cli_model::HelpDisplay>(result))
    ADD_FAILURE() << joined(args) << ": help shown";
  return std::holds_alternative<Opt>(result) ? std::get<Opt>(std::move(result)) : Opt{};
}

// Only a usage error counts here; a help page also ends in the failure below. The empty string
// returned then makes the caller's text comparison fail as well.
std::string usage_error(const std::vector<std::string>& args) {
  ParseResult result = parse_arguments(args, kNoEnv);
  if (auto* usage = std::get_if<cli_model::UsageError>(&result))
    return usage->text;
  ADD_FAILURE() << joined(args) << ": accepted";
  return {};
}

// Gives the page text for `-h` or `--help`, which the parser returns as an outcome of its own
// instead of printing it.
std::string help_page(const std::vector<std::string>& args) {
  ParseResult result = parse_arguments(args, kNoEnv);
  if (auto* help = std::get_if<cli_model::HelpDisplay>(&result))
    return help->text;
  ADD_FAILURE() << joined(args) << ": no help page";
  return {};
}

// `value()` takes it for granted that the text parses, so this is for absolute URLs known to be
// valid.
url::Url url_of(std::string_view text) {
  return url::Url::parse(text).value();
}

// ---- command lines and the records they give ----

struct AcceptedCase {
  std::vector<std::string> args;
  // nullopt stands for an accepted line without a subcommand record. `help` belongs here too,
  // since it is kept in the common arguments instead.
  std::optional<ManagerCommand> command;
};

std::vector<AcceptedCase> accepted_cases() {
  return {
      {{}, std::nullopt},
      {{"help"}, std::nullopt},
      {{"help", "--text"}, std::nullopt},
      {{"config", "--show"}, ConfigOpts{.show = true}},
      {{"config", "--set", "install-dir=x", "--unset", "toolchain-index"},
       ConfigOpts{.set = {{{ConfigVariable::InstallDir, "x"}}},
                  .unset = {{ConfigVariable::ToolchainIndexUrl}}}},
      {{"config", "--set", "install-dir=a,toolchain-index=b=c"},
       ConfigOpts{.set = {{{ConfigVariable::InstallDir, "a"}, {ConfigVariable::ToolchainIndexUrl, "b=c"}}}}},
      {{"config", "--set=install-dir=a,install-dir=b"},
       ConfigOpts{.set = {{{ConfigVariable::InstallDir, "a"}, {ConfigVariable::InstallDir, "b"}}}}},
      {{"config", "--unset", "install-dir,install-dir"},
       ConfigOpts{.unset = {{ConfigVariable::InstallDir, ConfigVariable::InstallDir}}}},
      {{"config", "--restore-default"}, ConfigOpts{.restore_default = true}},
      {{"config", "--unset-all"}, ConfigOpts{.restore_default = true}},
      {{"list"}, ListOpts{.strategy = ListStrategy::ByTvxVersion}},
      {{"list", "--list-by", "identifier"}, ListOpts{.strategy = ListStrategy::ByIdentifier}},
      {{"list", "--list-by=tvx-version", "--install-dir", "/opt/tc"},
       ListOpts{.strategy = ListStrategy::ByTvxVersion, .install_dir_override = {"/opt/tc"}}},
      {{"search"}, SearchOpts{}},
      {{"search", "2.5"}, SearchOpts{.search_substr = "2.5"}},
      {{"search", ""}, SearchOpts{.search_substr = ""}},
      {{"search", "--show-all", "--toolchain-index", "HTTPS://Example.com:443/i.json", "--install-dir", "d"},
       SearchOpts{.show_all = true,
                  .install_dir_override = {"d"},
                  .toolchain_index_override = {url_of("https://example.com/i.json")}}},
      {{"launch", "tool"}, LaunchOpts{.launch_strategy = {.cmd = {"tool"}}}},
      {{"launch", "--terminal"}, LaunchOpts{.launch_strategy = {.terminal = true}}},
      {{"launch", "--terminal", "tool", "arg"}, LaunchOpts{.launch_strategy = {{"tool", "arg"}, true}}},
      {{"launch", "--", "tool", "--flag"}, LaunchOpts{.launch_strategy = {.cmd = {"tool", "--flag"}}}},
      {{"launch", "tool", "--chdir", "work", "--", "--json"},
       LaunchOpts{.launch_strategy = {.cmd = {"tool", "--json"}}, .chdir = "work"}},
      {{"launch", "--tvx-version", "v2.5.0", "--install-dir", "/i", "tool"},
       LaunchOpts{.launch_strategy = {.cmd = {"tool"}},
                  .toolchain_override = {.tvx_version = "v2.5.0"},
                  .install_dir_override = {"/i"}}},
      {{"launch", "--toolchain-path", "D:\\tc", "--terminal"},
       LaunchOpts{.launch_strategy = {.terminal = true}, .toolchain_override = {.toolchain_path = "D:\\tc"}}},
      {{"launch", "--bundle-id", "abc", "tool"},
       LaunchOpts{.launch_strategy = {.cmd = {"tool"}},
                  .toolchain_override = {.toolchain_bundle_id = "abc"}}},
      {{"launch", "--toolchain-bundle-id=abc", "--", "-"},
       LaunchOpts{.launch_strategy = {.cmd = {"-"}}, .toolchain_override = {.toolchain_bundle_id = "abc"}}},
      {{"env"}, EnvOpts{}},
      {{"env", "--as-script"}, EnvOpts{.as_script = std::optional<ScriptType>()}},
      {{"env", "--as-script", "sh"}, EnvOpts{.as_script = std::optional<ScriptType>(ScriptType::Sh)}},
      {{"env", "--as-script=cmd"}, EnvOpts{.as_script = std::optional<ScriptType>(ScriptType::Cmd)}},
      {{"env", "--as-script", "--tvx-version", "v1"},
       EnvOpts{.as_script = std::optional<ScriptType>(), .toolchain_override = {.tvx_version = "v1"}}},
      {{"env", "--bundle-id", "abc"}, EnvOpts{.toolchain_override = {.toolchain_bundle_id = "abc"}}},
      {{"env", "--toolchain-bundle-id", "abc"},
       EnvOpts{.toolchain_override = {.toolchain_bundle_id = "abc"}}},
      {{"env", "--tvx-version", ""}, EnvOpts{.toolchain_override = {.tvx_version = ""}}},
      {{"env", "--toolchain-path", "/tc", "--install-dir", "/i"},
       EnvOpts{.toolchain_override = {.toolchain_path = "/tc"}, .install_dir_override = {"/i"}}},
      {{"install", "--tvx-version", "v2.5.0"}, InstallOpts{.tvx_version = "v2.5.0"}},
      {{"install", "--tvx-version="}, InstallOpts{.tvx_version = ""}},
      {{"install", "--bundle-id", "h"}, InstallOpts{.toolchain_bundle_id = "h"}},
      {{"install", "--tarball", "bundle.tar.gz"}, InstallOpts{.toolchain_bundle = "bundle.tar.gz"}},
      {{"install", "--toolchain-bundle", "bundle.tar.gz"}, InstallOpts{.toolchain_bundle = "bundle.tar.gz"}},
      {{"install", "--skip-cmake-registration", "--toolchain-bundle-id", "h",
        "--keep-old-toolchain-selection", "--toolchain-index", "file:///srv/index.json", "--install-dir",
        "/i"},
       InstallOpts{.toolchain_bundle_id = "h",
                   .keep_old_toolchain_selection = true,
                   .toolchain_index_override = {url_of("file:///srv/index.json")},
                   .install_dir_override = {"/i"},
                   .skip_cmake_registration = true}},
      {{"uninstall", "--tvx-version", "v2.5.0"}, UninstallOpts{.tvx_version = "v2.5.0"}},
      {{"remove", "--tvx-version", "v2.5.0", "--install-dir", "/i"},
       UninstallOpts{.tvx_version = "v2.5.0", .install_dir_override = {"/i"}}},
      {{"--json", "list", "--log-level", "debug"}, ListOpts{}},
  };
}

// GoogleTest finds this overload by argument-dependent lookup, so a failing row is shown as its
// command line instead of a dump of bytes. It must stay in the same namespace as the type.
void PrintTo(const AcceptedCase& c, std::ostream* os) {
  *os << joined(c.args);
}

class Accepted : public testing::TestWithParam<AcceptedCase> {};

// Only the subcommand record is compared. What shared options such as `--json` leave behind is
// checked in `SharedOptionsAroundTheSubcommand`.
TEST_P(Accepted, GivesTheRecord) {
  const Opt opt = parsed(GetParam().args);
  EXPECT_EQ(opt.command, GetParam().command) << joined(GetParam().args);
}

// Without a name generator the tests are named by their index, so inserting a row in the middle
// renumbers the ones after it.
INSTANTIATE_TEST_SUITE_P(Cli, Accepted, testing::ValuesIn(accepted_cases()));

struct RefusedCase {
  std::vector<std::string> args;
  std::string message;  // the usage error's message, between "error: " and its usage line
};

// For a required group the message shows the members as alternatives in one pair of angle
// brackets, each with its value name where it takes one.
const std::string kConfigRequired =
    "the following required arguments were not provided:\n"
    "  <--show|--set <NAME=VALUE>|--unset <NAME>|--restore-default>";
const std::string kInstallRequired =
    "the following required arguments were not provided:\n"
    "  <--tvx-version <VERSION>|--toolchain-bundle-id <HASH>|--toolchain-bundle <PATH>>";
// The same wording that the `--set` value parser yields; the command line puts its own "invalid
// value" prefix before it.
const std::string kUnknownFoo =
    "unknown variable 'foo' (available variables: [\"install-dir\", \"toolchain-index\"])";

std::vector<RefusedCase> refused_cases() {
  return {
      {{"config"}, kConfigRequired},
      {{"config", "--show", "--set", "install-dir=x"},
       "the argument '--show' cannot be used with '--set <NAME=VALUE>'"},
      {{"config", "--set", "install-dir=x", "--show"},
       "the argument '--set <NAME=VALUE>' cannot be used with '--show'"},
      {{"config", "--show", "--unset-all"}, "the argument '--show' cannot be used with '--restore-default'"},
      {{"config", "--restore-default", "--unset", "toolchain-index"},
       "the argument '--restore-default' cannot be used with '--unset <NAME>'"},
      {{"config", "--set", "install-dir=a", "--set", "toolchain-index=b"},
       "the argument '--set <NAME=VALUE>' cannot be used multiple times"},
      {{"config", "--restore-default", "--unset-all"},
       "the argument '--restore-default' cannot be used multiple times"},
      {{"config", "--set", "foo=x"}, "invalid value 'foo=x' for '--set <NAME=VALUE>': " + kUnknownFoo},
      {{"config", "--unset", "toolchain-index,,install-dir"},
       "invalid value 'toolchain-index,,install-dir' for '--unset <NAME>': input was empty"},
      {{"config", "--install-dir", "D:\\tc"}, "unexpected argument '--install-dir' found"},
      {{"config", "--unset-all", "--unset-all"},
       "the argument '--restore-default' cannot be used multiple times"},
      {{"frob"}, "unrecognized subcommand 'frob'"},
      // A subcommand's options belong to it: none is accepted before its name.
      {{"--install-dir", "d", "list"}, "unexpected argument '--install-dir' found"},
      {{"--tvx-version", "v1", "env"}, "unexpected argument '--tvx-version' found"},
      {{"list", "--list-by", "Identifier"},
       "invalid value 'Identifier' for '--list-by <STRATEGY>'\n  [possible values: tvx-version, identifier]"},
      {{"list", "--install-dir="}, "a value is required for '--install-dir <PATH>' but none was supplied"},
      {{"list", "--install-dir", ""}, "a value is required for '--install-dir <PATH>' but none was supplied"},
      {{"list", "--list-by", "identifier", "--list-by", "identifier"},
       "the argument '--list-by <STRATEGY>' cannot be used multiple times"},
      {{"list", "--toolchain-index", "https://example.com/i.json"},
       "unexpected argument '--toolchain-index' found"},
      {{"list", "--license"},
       "unexpected argument '--license' found\n\n  tip: '--license' is accepted only before the subcommand "
       "name"},
      {{"list", "--version"},
       "unexpected argument '--version' found\n\n  tip: '--version' is accepted only before the subcommand "
       "name"},
      {{"search", "a", "b"}, "unexpected argument 'b' found"},
      {{"search", "--show-all", "--show-all"}, "the argument '--show-all' cannot be used multiple times"},
      {{"search", "--toolchain-index", "index.json"},
       "invalid value 'index.json' for '--toolchain-index <URL>': relative URL without a base"},
      {{"install", "--tvx-version", "v1", "--toolchain-index", "index.json"},
       "invalid value 'index.json' for '--toolchain-index <URL>': relative URL without a base"},
      {{"launch"}, "the following required arguments were not provided:\n  <COMMAND...|--terminal>"},
      {{"launch", "tool", "--flag"}, "unexpected argument '--flag' found"},
      {{"launch", "--terminal", "--terminal"}, "the argument '--terminal' cannot be used multiple times"},
      {{"launch", "--chdir", "", "tool"}, "a value is required for '--chdir <PATH>' but none was supplied"},
      {{"launch", "--toolchain-path=", "tool"},
       "a value is required for '--toolchain-path <PATH>' but none was supplied"},
      {{"launch", "--bundle-id", "a", "--tvx-version", "v1", "tool"},
       "the argument '--toolchain-bundle-id <BUNDLE_ID>' cannot be used with '--tvx-version <TVX_VERSION>'"},
      {{"launch", "--tvx-version", "v2.5.0", "--toolchain-path", "D:\\tc", "tool"},
       "the argument '--tvx-version <TVX_VERSION>' cannot be used with '--toolchain-path <PATH>'"},
      {{"env", "--tvx-version", "v2.5.0", "--toolchain-path", "D:\\tc"},
       "the argument '--tvx-version <TVX_VERSION>' cannot be used with '--toolchain-path <PATH>'"},
      {{"env", "--bundle-id", "a", "--tvx-version", "v1"},
       "the argument '--toolchain-bundle-id <BUNDLE_ID>' cannot be used with '--tvx-version <TVX_VERSION>'"},
      {{"env", "--toolchain-bundle-id", "a", "--bundle-id", "b"},
       "the argument '--toolchain-bundle-id <BUNDLE_ID>' cannot be used multiple times"},
      {{"env", "--as-script", "bash"},
       "invalid value 'bash' for '--as-script [<SCRIPT_TYPE>]'\n  [possible values: cmd, sh]"},
      {{"env", "--as-script", "SH"},
       "invalid value 'SH' for '--as-script [<SCRIPT_TYPE>]'\n  [possible values: cmd, sh]"},
      {{"env", "--as-script="},
       "invalid value '' for '--as-script [<SCRIPT_TYPE>]'\n  [possible values: cmd, sh]"},
      {{"env", "tool"}, "unexpected argument 'tool' found"},
      {{"env", "-t"}, "unexpected argument '-t' found"},
      {{"env", "--install-dir="}, "a value is required for '--install-dir <PATH>' but none was supplied"},
      {{"env", "--as-script", "sh", "--as-script", "cmd"},
       "the argument '--as-script [<SCRIPT_TYPE>]' cannot be used multiple times"},
      {{"install"}, kInstallRequired},
      {{"install", "--keep-old-toolchain-selection"}, kInstallRequired},
      {{"install", "--tvx-version", "v1", "--toolchain-bundle-id", "h"},
       "the argument '--tvx-version <VERSION>' cannot be used with '--toolchain-bundle-id <HASH>'"},
      {{"install", "--tarball", "b.tar.gz", "--bundle-id", "h"},
       "the argument '--toolchain-bundle <PATH>' cannot be used with '--toolchain-bundle-id <HASH>'"},
      {{"install", "--toolchain-bundle-id", "h", "--toolchain-bundle", "b"},
       "the argument '--toolchain-bundle-id <HASH>' cannot be used with '--toolchain-bundle <PATH>'"},
      {{"install", "--toolchain-bundle="},
       "a value is required for '--toolchain-bundle <PATH>' but none was supplied"},
      {{"uninstall"}, "the following required arguments were not provided:\n  --tvx-version <TVX_VERSION>"},
      {{"remove"}, "the following required arguments were not provided:\n  --tvx-version <TVX_VERSION>"},
      {{"uninstall", "--tvx-version", "a", "--tvx-version", "b"},
       "the argument '--tvx-version <TVX_VERSION>' cannot be used multiple times"},
  };
}

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << joined(c.args);
}

class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, IsAUsageError) {
  const std::string text = usage_error(GetParam().args);
  // The blank line and the start of the usage line are part of the prefix, so nothing can follow
  // the expected message unnoticed, such as an extra tip. The rest of the usage line is left open
  // because it differs between subcommands.
  EXPECT_TRUE(
      text.starts_with(fmt::format("error: {}\n\nUsage: quendal toolchain-manager", GetParam().message)))
      << joined(GetParam().args) << ":\n"
      << text;
}

INSTANTIATE_TEST_SUITE_P(Cli, Refused, testing::ValuesIn(refused_cases()));

TEST(Cli, SharedOptionsAroundTheSubcommand) {
  const Opt opt = parsed({"--json", "list", "--log-level", "debug"});
  EXPECT_TRUE(opt.common_arguments.output_arguments.json_output);
  EXPECT_EQ(opt.common_arguments.logger_arguments.log_level, log::Level::Debug);

  const Opt help = parsed({"help", "--path"});
  EXPECT_EQ(help.command, std::nullopt);
  ASSERT_TRUE(help.common_arguments.help_subcommand.has_value());
  EXPECT_TRUE(help.common_arguments.help_subcommand->opts.show_path_only);

  const Opt none = parsed({});
  EXPECT_FALSE(none.common_arguments.help_subcommand.has_value());
  EXPECT_EQ(none.hidden_arguments.prepare_offline, std::nullopt);

  // The command has no version text of its own: -V and --version are the family's switch.
  for (const char* flag : {"-V", "--version"}) {
    const Opt version = parsed({flag, "list"});
    EXPECT_TRUE(version.common_arguments.show_version) << flag;
    EXPECT_EQ(version.command, std::optional<ManagerCommand>(ListOpts{})) << flag;
  }
}

// Compares the whole text once, including the closing hint that the table of refused lines leaves
// unchecked. The call uses the alias `remove`, yet the usage line must show the main name
// `uninstall`.
TEST(Cli, UsageErrorsOfASubcommandShowItsUsage) {
  EXPECT_EQ(usage_error({"remove"}),
            "error: the following required arguments were not provided:\n"
            "  --tvx-version <TVX_VERSION>\n"
            "\n"
            "Usage: quendal toolchain-manager uninstall [OPTIONS] --tvx-version <TVX_VERSION>\n"
            "\n"
            "For more information, try '--help'.\n");
}

// ---- help pages ----

TEST(Cli, TopLevelHelpListsTheSubcommands) {
  // Compared as a prefix that ends with the last subcommand, so the option sections below may
  // change without touching this test. The padding is part of the text: a subcommand name longer
  // than "uninstall" would shift the column.
  EXPECT_TRUE(
      help_page({"-h"}).starts_with("Usage: quendal toolchain-manager [OPTIONS] [COMMAND]\n"
                                    "\n"
                                    "Commands:\n"
                                    "  config     Get/set toolchain manager settings\n"
                                    "  list       List installed toolchains\n"
                                    "  search     Search for installable toolchains\n"
                                    "  launch     Launch applications/shells with the toolchain environment\n"
                                    "  env        Display the toolchain environment\n"
                                    "  install    Install toolchains\n"
                                    "  uninstall  Uninstall toolchains [aliases: remove]\n"
                                    "  help       Show comprehensive documentation\n"));
}

TEST(Cli, EverySubcommandHasItsHelpPage) {
  const std::pair<std::string, std::string> cases[] = {
      {"config",
       "Get/set toolchain manager settings\n\nUsage: quendal toolchain-manager config [OPTIONS] "
       "<--show|--set <NAME=VALUE>|--unset <NAME>|--restore-default>\n"},
      {"list", "List installed toolchains\n\nUsage: quendal toolchain-manager list [OPTIONS]\n"},
      {"search",
       "Search for installable toolchains\n\nUsage: quendal toolchain-manager search [OPTIONS] "
       "[SEARCH_SUBSTR]\n"},
      {"launch",
       "Launch applications/shells with the toolchain environment\n\nUsage: quendal toolchain-manager "
       "launch [OPTIONS] <COMMAND...|--terminal>\n"},
      {"env", "Display the toolchain environment\n\nUsage: quendal toolchain-manager env [OPTIONS]\n"},
      {"install",
       "Install toolchains\n\nUsage: quendal toolchain-manager install [OPTIONS] <--tvx-version "
       "<VERSION>|--toolchain-bundle-id <HASH>|--toolchain-bundle <PATH>>\n"},
      {"uninstall",
       "Uninstall toolchains\n\nUsage: quendal toolchain-manager uninstall [OPTIONS] --tvx-version "
       "<TVX_VERSION>\n"},
      {"remove",
       "Uninstall toolchains\n\nUsage: quendal toolchain-manager uninstall [OPTIONS] --tvx-version "
       "<TVX_VERSION>\n"},
  };
  for (const auto& [name, start] : cases)
    for (const char* flag : {"-h", "--help"})
      EXPECT_TRUE(help_page({name, flag}).starts_with(start)) << name << " " << flag;
}

// `-h` gives the short page and `--help` the long one, with the description on lines of its own
// and extra paragraphs below it.
TEST(Cli, HelpPagesCarryTheHelpTexts) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> present;
    // Text that must not leak onto the page, such as long-only paragraphs on a short page, hidden
    // options or top-level flags.
    std::vector<std::string> absent;
  };
  // The `config` rows show the pair at work: "Single value" is absent from `-h` and present in
  // `--help`. For `list`, not only `--list-by` but also its description and default must be
  // missing, as the option is hidden. The fragments include their column padding, which follows
  // the longest option of the page, so a longer option name changes the expected spacing of the
  // others.
  const Case cases[] = {
      {{"config", "-h"},
       {"Get/set toolchain manager settings\n\nUsage: quendal toolchain-manager config [OPTIONS] "
        "<--show|--set <NAME=VALUE>|--unset <NAME>|--restore-default>\n",
        "      --show                     Show current config settings\n",
        "      --set <NAME=VALUE>         Set a config variable to the given value\n",
        "      --unset <NAME>             Unset a config variable\n",
        "      --restore-default          Restore default configuration [aliases: --unset-all]\n",
        "\nVariables:\n  [install-dir] <PATH>\n  [toolchain-index] <URL>\n"},
       {"Single value", "NB: This"}},
      {{"config", "--help"},
       {"          Show current config settings\n\n"
        "          This always shows the current install directory, which on macOS is a fixed value.\n",
        "          Set a config variable to the given value\n\n"
        "          Usage:\n"
        "          Single value: --set toolchain-index=https://example.com/path/to/index/file.json\n"
        "          Multiple values: --set install-dir=path/to/dir,toolchain-index=file:///absolute/path/to/"
        "local/index/file.json\n",
        "          Unset a config variable\n\n"
        "          Usage:\n"
        "          Single value: --unset toolchain-index\n"
        "          Multiple values: --unset install-dir,toolchain-index\n",
        "          Restore default configuration.\n\n"
        "          NB: This unsets all config variables!\n\n"
        "          [aliases: --unset-all]\n"},
       {}},
      {{"list", "--help"},
       {"List installed toolchains\n",
        "      --install-dir <PATH>\n          Override the default directory where toolchains are "
        "installed\n"},
       {"--list-by", "Strategy to use", "tvx-version"}},
      {{"search", "-h"},
       {"Usage: quendal toolchain-manager search [OPTIONS] [SEARCH_SUBSTR]\n",
        "  [SEARCH_SUBSTR]                Substring to search for. Leave empty to list all installable "
        "versions\n",
        "--show-all                 Show all available versions (this includes release candidates, "
        "dev-releases, etc.)\n",
        "--toolchain-index <URL>    Override default toolchain index URL\n"},
       {}},
      {{"launch", "-h"},
       {"Usage: quendal toolchain-manager launch [OPTIONS] <COMMAND...|--terminal>\n",
        "  [COMMAND]...                           Launch arbitrary command\n",
        "--terminal                         Launch a new terminal/console application\n",
        "--chdir <PATH>                     Change to the specified directory in the launched application\n",
        "--tvx-version <TVX_VERSION>        Use the toolchain corresponding to the specified Talvix SDK "
        "version\n",
        "--toolchain-bundle-id <BUNDLE_ID>  Use the toolchain corresponding to the specified toolchain "
        "bundle-id\n",
        "--toolchain-path <PATH>            Use the toolchain at the given path\n"},
       {"--bundle-id ", "not supported on Linux"}},
      {{"launch", "--help"},
       {"          Launch arbitrary command.\n\n"
        "          If the arbitrary command contains --flags, run as: `launch -- arbitrary-cmd --flag-1 "
        "--flag-2 ...`\n",
        "          Launch a new terminal/console application\n\n"
        "          This feature is not supported on Linux.\n"},
       {}},
      {{"env", "--help"},
       {"Usage: quendal toolchain-manager env [OPTIONS]\n",
        "      --as-script [<SCRIPT_TYPE>]\n"
        "          Write environment as script to be sourced in a terminal\n\n"
        "          On Windows, this will assume \"sh\" if the SHELL env variable is set.\n\n"
        "          [possible values: cmd, sh]\n"},
       {}},
      {{"install", "-h"},
       {"--tvx-version <VERSION>         Install a toolchain from an Talvix SDK version\n",
        "--toolchain-bundle-id <HASH>    Install a toolchain from a toolchain bundle id\n",
        "--toolchain-bundle <PATH>       Install a toolchain from a toolchain bundle\n",
        "--keep-old-toolchain-selection  Keep the previous default toolchain selection after install\n",
        "--skip-cmake-registration       Skip registration of the TvxToolchainConfig.cmake package during "
        "install\n"},
       {"--tarball", "--bundle-id"}},
      {{"remove", "-h"},
       {"Uninstall toolchains\n\nUsage: quendal toolchain-manager uninstall [OPTIONS] --tvx-version "
        "<TVX_VERSION>\n",
        "--tvx-version <TVX_VERSION>  Talvix SDK version for which to uninstall the toolchain\n"},
       {"--license", "--version"}},
  };
  for (const Case& c : cases) {
    const std::string page = help_page(c.args);
    // Each fragment is searched for on its own, so their order on the page is not checked. The
    // whole page is printed on failure because a difference is often just spacing.
    for (const std::string& text : c.present)
      EXPECT_NE(page.find(text), std::string::npos) << joined(c.args) << " lacks:\n"
                                                    << text << "\n---\n"
                                                    << page;
    for (const std::string& text : c.absent)
      EXPECT_EQ(page.find(text), std::string::npos) << joined(c.args) << " has: " << text;
  }
}

// ---- reading back and the launch target ----

TEST(Cli, ToolchainOverrideFromTheSubcommandsResults) {
  const cli_model::Command command = build_command();
  cli_model::ParseOutcome outcome = cli_model::parse(command, {"env", "--toolchain-path", "/tc"}, kNoEnv);
  // `std::get` throws if the outcome is a usage error or a help page, which fails the test at this
  // point.
  const auto& matches = std::get<cli_model::Matches>(outcome);
  // The override is declared on the subcommand, so the reader needs the nested matches, not the
  // top-level ones.
  const Result<ToolchainOverride> choice = toolchain_override_from_matches(*matches.subcommand_matches());
  ASSERT_TRUE(choice.has_value()) << choice.error().message();
  EXPECT_EQ(*choice, (ToolchainOverride{.toolchain_path = "/tc"}));

  // Results of a command that does not declare the group: definition and reader disagree.
  const Result<ToolchainOverride> mismatch = toolchain_override_from_matches(matches);
  // The top-level matches know no `tvx_version`, the first member of the group, so that id is the
  // one reported. The mismatch arrives as an error value, which lets the caller report it like any
  // other failure.
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message(),
            "Mismatch between definition and access of `tvx_version`. Unknown argument id.");
}

TEST(Cli, LaunchTarget) {
  struct Case {
    LaunchStrategyParser strategy;
    std::optional<LaunchTarget> target;  // nullopt: the unreachable error
  };
  // Command words win over the flag: with {"tool"} and terminal set, the target is still the
  // command, and the terminal is chosen only when there are no words. The last row cannot come
  // from a parsed line, because the required group `LaunchStrategyParser` refuses `launch` without
  // either; it is built by hand to reach the internal error.
  const Case cases[] = {
      {{{"tool", "arg"}, false}, LaunchTarget(LaunchCommand{{"tool", "arg"}})},
      {{{"tool"}, true}, LaunchTarget(LaunchCommand{{"tool"}})},
      {{{}, true}, LaunchTarget(LaunchTerminal{})},
      {{{}, false}, std::nullopt},
  };
  for (const Case& c : cases) {
    const Result<LaunchTarget> target = launch_target(c.strategy);
    if (c.target) {
      ASSERT_TRUE(target.has_value()) << target.error().message();
      EXPECT_EQ(*target, *c.target);
    } else {
      ASSERT_FALSE(target.has_value());
      EXPECT_EQ(target.error().message(),
                "internal error: entered unreachable code: Incorrect handling of launch options.");
    }
  }
}

}  // namespace
}  // namespace quendal::cli
