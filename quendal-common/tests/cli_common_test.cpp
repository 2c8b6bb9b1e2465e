/*
 * Checks that the options shared by a family of tools are declared, parsed, refused and read back
 * as expected. A small sample tool goes through the parser with a map in place of the process
 * environment, so variables set on the machine cannot change a result. Accepted command lines
 * continue into the reader functions that fill the argument records, while refused ones are
 * compared by the first line of their usage error. The later tests look at the converters, the
 * declarations and the rendered help page directly.
 */
#include <gtest/gtest.h>

#include <map>
#include <quendal/common/cli_common.hpp>

namespace quendal::cli_common {
namespace {

using cli_model::Arg;
using cli_model::Command;
using cli_model::Matches;
using cli_model::ParseOutcome;

// A tool of the family: the shared options, the hidden ones, and one subcommand of its own.
Command family_tool() {
  Command command("tool");
  // `list` is added before the shared arguments bring in the help subcommand, so it has index 0
  // and help has index 1, which the Declarations test relies on.
  Command list("list");
  list.arg(Arg::flag("all", "all"));
  command.subcommand(std::move(list));
  // The shared options go in before the hidden ones; the table in Declarations is compared by
  // index and expects this order.
  command = augment_common_arguments(std::move(command));
  command = augment_hidden_arguments(std::move(command));
  return command;
}

// Builds a lookup that answers from the given map alone. The map is moved into the closure, so the
// lookup does not depend on the caller's copy, and an absent name gives nullopt rather than an
// empty string.
cli_model::Environment env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

// Parses a command line that is expected to succeed. A usage error or a help display is recorded
// with ADD_FAILURE, because the ASSERT macros cannot return from a function with a result; the
// caller then goes on with empty matches.
Matches accept(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  ParseOutcome outcome = cli_model::parse(family_tool(), std::move(args), env_of(std::move(env)));
  if (auto* usage = std::get_if<cli_model::UsageError>(&outcome)) {
    ADD_FAILURE() << usage->text;
    return Matches();
  }
  if (std::holds_alternative<cli_model::HelpDisplay>(outcome)) {
    ADD_FAILURE() << "help shown";
    return Matches();
  }
  // Both other outcomes have returned by now. std::get would throw if the variant held yet another
  // alternative.
  return std::get<Matches>(std::move(outcome));
}

// Runs both stages, parsing and reading. The matches are held in a named variable because reading
// changes them: the help subcommand is taken out.
CommonArguments common(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  Matches matches = accept(std::move(args), std::move(env));
  Result<CommonArguments> out = common_arguments_from_matches(matches);
  if (!out) {
    ADD_FAILURE() << out.error().message();
    return {};
  }
  return *out;
}

// The first line of the usage error, "error: " removed.
std::string refusal(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  ParseOutcome outcome = cli_model::parse(family_tool(), std::move(args), env_of(std::move(env)));
  const auto* usage = std::get_if<cli_model::UsageError>(&outcome);
  // A help display ends here too, not just accepted matches. No expected message equals this text,
  // so the comparison fails with a readable value.
  if (usage == nullptr)
    return "<accepted>";
  // "error: " is 7 characters long. For "error: abc\nUsage" the line feed is at index 10, so
  // substr(7, 3) gives "abc". With no line feed the length is still larger than what remains, and
  // the whole rest is returned.
  return usage->text.substr(7, usage->text.find('\n') - 7);
}

// The option wins over the variable: `--log-level error` with QUENDAL_LOG=warn gives Error. With
// neither present the level stays empty, which differs from Level::Off and leaves the default to
// the code that uses it.
TEST(CliCommon, LogLevelIgnoresCaseAndFallsBackOnTheEnvironment) {
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::optional<log::Level> level;
  } cases[] = {
      {{}, {}, std::nullopt},
      {{"--log-level", "DEBUG"}, {}, log::Level::Debug},
      {{"--log-level=Debug"}, {}, log::Level::Debug},
      {{"--log-level", "off"}, {}, log::Level::Off},
      {{}, {{"QUENDAL_LOG", "warn"}}, log::Level::Warn},
      {{}, {{"QUENDAL_LOG", "TRACE"}}, log::Level::Trace},
      {{"--log-level", "error"}, {{"QUENDAL_LOG", "warn"}}, log::Level::Error},
      {{"list", "--log-level", "info"}, {}, log::Level::Info},
  };
  for (const auto& c : cases)
    EXPECT_EQ(common(c.args, c.env).logger_arguments.log_level, c.level) << testing::PrintToString(c.args);
}

// Each use of --log-output adds an entry, so giving `file` twice yields two File entries. The rows
// that name stdout also pass --json or --json-pretty, since stdout without one of them is refused.
TEST(CliCommon, LogOutputsKeepTheirOrderAndDuplicates) {
  const struct {
    std::vector<std::string> args;
    std::vector<LogOutput> outputs;
  } cases[] = {
      {{}, {}},
      {{"--log-output", "file"}, {LogOutput::File}},
      {{"--log-output=stdout", "--json-pretty"}, {LogOutput::Stdout}},
      {{"--log-output", "file", "--log-output", "stdout", "--json"}, {LogOutput::File, LogOutput::Stdout}},
      {{"--log-output", "file", "--log-output", "file"}, {LogOutput::File, LogOutput::File}},
      {{"list", "--json", "--log-output", "stdout"}, {LogOutput::Stdout}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(common(c.args).logger_arguments.log_output, c.outputs) << testing::PrintToString(c.args);
}

// Each row is refused for one reason. `STDOUT` comes with --json, so the refusal is about its case
// and not about a missing option. The need for a JSON option also holds when stdout is the second
// of two outputs. --license and --version are not global and are therefore unknown after `list`,
// and an empty value after `--prepare-offline=` counts as none.
TEST(CliCommon, RefusedCombinationsAndValues) {
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    // For a missing required argument this is just the heading; the lines after it are cut off by
    // `refusal` and not compared.
    std::string first_line;
  } cases[] = {
      {{"--log-level", "verbose"}, {}, "invalid value 'verbose' for '--log-level <LOG_LEVEL>'"},
      {{},
       {{"QUENDAL_LOG", "verbose"}},
       "invalid value 'verbose' for '--log-level <LOG_LEVEL>' (from the environment variable QUENDAL_LOG)"},
      {{"--log-output", "STDOUT", "--json"}, {}, "invalid value 'STDOUT' for '--log-output <LOG_OUTPUT>'"},
      {{"--log-output", "both"}, {}, "invalid value 'both' for '--log-output <LOG_OUTPUT>'"},
      {{"--log-output", "stdout"}, {}, "the following required arguments were not provided:"},
      {{"--log-output", "file", "--log-output", "stdout"},
       {},
       "the following required arguments were not provided:"},
      {{"--json", "--json-pretty"}, {}, "the argument '--json' cannot be used with '--json-pretty'"},
      {{"--changelog-full", "--changelog"},
       {},
       "the argument '--changelog-full' cannot be used with '--changelog'"},
      {{"--license", "--json"}, {}, "the argument '--license' cannot be used with '--json'"},
      {{"--json-pretty", "list", "--license"}, {}, "unexpected argument '--license' found"},
      {{"list", "--version"}, {}, "unexpected argument '--version' found"},
      {{"list", "-V"}, {}, "unexpected argument '-V' found"},
      {{"--prepare-offline"}, {}, "a value is required for '--prepare-offline <PATH>' but none was supplied"},
      {{"--prepare-offline="},
       {},
       "a value is required for '--prepare-offline <PATH>' but none was supplied"},
      {{"--json=true"}, {}, "unexpected value 'true' for '--json' found; no more were expected"},
      {{"--version", "--version"}, {}, "the argument '--version' cannot be used multiple times"},
      {{"help", "--json-args"}, {}, "unexpected argument '--json-args' found"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal(c.args, c.env), c.first_line) << testing::PrintToString(c.args);
}

// Sets options from every group in one line, followed by the help subcommand with both of its
// flags. --json-pretty, --changelog-full and --license are left out because they conflict with
// options that are present.
TEST(CliCommon, AllSharedOptionsReadBack) {
  Matches matches = accept({"--log-level", "trace", "--log-output", "file", "--json", "--skip-overhead",
                            "--changelog", "-V", "--help-extended", "--json-args", "--prepare-offline",
                            "dir/x", "help", "--text", "--path"});
  const CommonArguments args = common_arguments_from_matches(matches).value();
  EXPECT_EQ(args.logger_arguments.log_level, log::Level::Trace);
  EXPECT_EQ(args.logger_arguments.log_output, std::vector<LogOutput>{LogOutput::File});
  EXPECT_TRUE(args.output_arguments.json_output);
  EXPECT_FALSE(args.output_arguments.json_pretty_output);
  EXPECT_TRUE(args.output_arguments.skip_overhead);
  EXPECT_TRUE(args.changelog_arguments.changelog);
  EXPECT_FALSE(args.changelog_arguments.changelog_full);
  EXPECT_TRUE(args.show_version);
  ASSERT_TRUE(args.help_subcommand.has_value());
  EXPECT_TRUE(args.help_subcommand->opts.text);
  EXPECT_TRUE(args.help_subcommand->opts.show_path_only);
  EXPECT_TRUE(args.help_extended);
  EXPECT_FALSE(args.show_license);
  EXPECT_TRUE(args.json_args);
  EXPECT_EQ(matches.subcommand_name(), nullptr);  // the help subcommand was taken out
  // The hidden options are read from the same matches after the common ones, so the first reader
  // must leave them in place.
  EXPECT_EQ(hidden_arguments_from_matches(matches).value().prepare_offline, std::filesystem::path("dir/x"));
}

// --license conflicts with --json but goes together with --skip-overhead. Global options given
// after `list` reach the same fields as those given before it.
TEST(CliCommon, AcceptedCombinations) {
  const CommonArguments licence = common({"--license", "--skip-overhead"});
  EXPECT_TRUE(licence.show_license);
  EXPECT_TRUE(licence.output_arguments.skip_overhead);
  const CommonArguments after = common({"list", "--json", "--log-level", "debug"});
  EXPECT_TRUE(after.output_arguments.json_output);
  EXPECT_EQ(after.logger_arguments.log_level, log::Level::Debug);
  EXPECT_FALSE(after.help_subcommand.has_value());
  const CommonArguments help = common({"help", "--path"});
  ASSERT_TRUE(help.help_subcommand.has_value());
  EXPECT_FALSE(help.help_subcommand->opts.text);
  EXPECT_TRUE(help.help_subcommand->opts.show_path_only);
}

// The two failures have different messages: one for no subcommand at all, one that names the
// subcommand found instead of help.
TEST(CliCommon, HelpSubcommandReaderNeedsTheHelpSubcommand) {
  Matches none = accept({});
  EXPECT_EQ(help_subcommand_from_matches(none).error().message(),
            "A subcommand is required but one was not provided.");
  Matches list = accept({"list"});
  EXPECT_EQ(help_subcommand_from_matches(list).error().message(), "The subcommand 'list' wasn't recognized");
  // The failed read must leave `list` in the matches, so that a caller can still handle it.
  ASSERT_NE(list.subcommand_name(), nullptr);
}

TEST(CliCommon, ConversionsOfTheLogOptions) {
  for (const auto& [text, level] :
       std::vector<std::pair<std::string, log::Level>>{{"off", log::Level::Off},
                                                       {"ERROR", log::Level::Error},
                                                       {"Warn", log::Level::Warn},
                                                       {"iNfO", log::Level::Info},
                                                       {"debug", log::Level::Debug},
                                                       {"TRACE", log::Level::Trace}})
    EXPECT_EQ(parse_log_level(text).value(), level) << text;
  EXPECT_FALSE(parse_log_level("verbose").has_value());
  // Unlike levels, output names are matched with their case: `file` is accepted, `File` is an
  // error that quotes the text as it was given.
  EXPECT_EQ(parse_log_output("stdout").value(), LogOutput::Stdout);
  EXPECT_EQ(parse_log_output("file").value(), LogOutput::File);
  EXPECT_EQ(parse_log_output("File").error().message(), "Failed to parse `File` as log output type");
}

// The table follows the order of declaration, so adding or moving an option needs the same change
// here. Ids use underscores and long names use dashes, and the two can differ altogether, as with
// `json_output` and `json`.
TEST(CliCommon, Declarations) {
  const Command command = family_tool();
  const struct {
    const char* id;
    const char* long_name;
    const char* value_name;
    bool takes_value;
    bool global;
    bool hidden;
  } options[] = {
      {"log_level", "log-level", "LOG_LEVEL", true, true, false},
      {"log_output", "log-output", "LOG_OUTPUT", true, true, false},
      {"json_output", "json", "JSON_OUTPUT", false, true, false},
      {"json_pretty_output", "json-pretty", "JSON_PRETTY_OUTPUT", false, true, false},
      {"skip_overhead", "skip-overhead", "SKIP_OVERHEAD", false, true, false},
      {"changelog", "changelog", "CHANGELOG", false, false, false},
      {"changelog_full", "changelog-full", "CHANGELOG_FULL", false, false, false},
      {"show_version", "version", "SHOW_VERSION", false, false, false},
      {"help_extended", "help-extended", "HELP_EXTENDED", false, false, false},
      {"show_license", "license", "SHOW_LICENSE", false, false, false},
      {"json_args", "json-args", "JSON_ARGS", false, false, true},
      {"prepare_offline", "prepare-offline", "PATH", true, false, true},
  };
  // Stops the test when the counts differ, since the loop uses one index for both lists.
  ASSERT_EQ(command.args().size(), std::size(options));
  for (std::size_t i = 0; i < std::size(options); ++i) {
    const Arg& arg = command.args()[i];
    EXPECT_EQ(arg.id(), options[i].id);
    EXPECT_EQ(arg.get_long(), options[i].long_name) << arg.id();
    EXPECT_EQ(arg.get_value_names(), std::vector<std::string>{options[i].value_name}) << arg.id();
    EXPECT_EQ(!arg.is_switch(), options[i].takes_value) << arg.id();
    EXPECT_EQ(arg.is_global(), options[i].global) << arg.id();
    EXPECT_EQ(arg.is_hidden(), options[i].hidden) << arg.id();
    // `show_version` is the one option with a short name; the other rows must have none.
    EXPECT_EQ(arg.get_short(), arg.id() == "show_version" ? std::optional<char>('V') : std::nullopt);
  }
  EXPECT_EQ(command.find_arg("log_level")->get_env(), "QUENDAL_LOG");
  // The parser's own help subcommand is switched off, which leaves the name to the one checked
  // below.
  EXPECT_TRUE(command.is_set(cli_model::Setting::DisableHelpSubcommand));
  for (const char* name :
       {"CommonArguments", "LoggerArguments", "OutputArguments", "ChangelogArguments", "HiddenArguments"})
    EXPECT_NE(command.find_group(name), nullptr) << name;
  // These groups admit one member at a time, in line with the refusals of --json with
  // --json-pretty and of --changelog-full with --changelog.
  EXPECT_FALSE(command.find_group("json_output_group")->allows_multiple());
  EXPECT_FALSE(command.find_group("changelog_group")->allows_multiple());
  EXPECT_EQ(command.find_group("OutputArguments")->members(),
            (std::vector<std::string>{"json_output", "json_pretty_output", "skip_overhead"}));
  ASSERT_EQ(command.subcommands().size(), 2U);
  const Command& help = command.subcommands()[1];
  EXPECT_EQ(help.name(), "help");
  EXPECT_EQ(help.get_about(), "Show comprehensive documentation");
  EXPECT_EQ(help.find_arg("show_path_only")->get_long(), "path");
  // The subcommand continues the running position after --version.
  EXPECT_EQ(help.display_order(), command.find_arg("show_version")->display_order() + 1);
}

// Compares offsets in the page to see the order of the headings. A heading that is not found gives
// npos, the largest offset: without the JSON heading `json < general` fails, and without the
// general one the check on --license fails.
TEST(CliCommon, HelpPageListsTheVisibleOptionsUnderTheirHeadings) {
  const std::string page = cli_model::render_help(family_tool(), cli_model::HelpKind::Short, env_of({}));
  const std::size_t log = page.find("\nLog options:\n");
  const std::size_t json = page.find("\nJSON options:\n");
  const std::size_t general = page.find("\nGeneral options:\n");
  ASSERT_NE(log, std::string::npos);
  EXPECT_LT(log, json);
  EXPECT_LT(json, general);
  EXPECT_LT(page.find("--log-level"), json);
  EXPECT_LT(page.find("--skip-overhead"), general);
  EXPECT_GT(page.find("--license"), general);
  // The lookup is empty here, so nothing follows the equals sign; once the variable is set, its
  // value is shown there.
  EXPECT_NE(page.find("[env: QUENDAL_LOG=]"), std::string::npos);
  EXPECT_NE(page.find("  -V, --version\n"), std::string::npos);
  EXPECT_NE(page.find("  help  Show comprehensive documentation\n"), std::string::npos);
  // Searched without the leading dashes, so that a mention of a hidden option in any form is
  // found.
  EXPECT_EQ(page.find("json-args"), std::string::npos);
  EXPECT_EQ(page.find("prepare-offline"), std::string::npos);

  const std::string with_env =
      cli_model::render_help(family_tool(), cli_model::HelpKind::Short, env_of({{"QUENDAL_LOG", "debug"}}));
  EXPECT_NE(with_env.find("[env: QUENDAL_LOG=debug]"), std::string::npos);

  // The long form adds the detailed text of each option. The block is searched for as one string,
  // so its indentation and line breaks count, and the page is printed on failure because a failed
  // search shows nothing of it.
  const std::string long_page = cli_model::render_help(family_tool(), cli_model::HelpKind::Long, env_of({}));
  EXPECT_NE(
      long_page.find("          Possible values:\n"
                     "           * stdout: Log to stdout. Currently supported only for --json/--json-pretty "
                     "mode.\n"
                     "           * file: Log to file. Logs are written to file in "
                     "{USER_HOME}/.quendal/logs/.\n"
                     "\n"
                     "          If not specified, the default is to log to file, equivalent with "
                     "--log-output=file.\n"),
      std::string::npos)
      << long_page;
  EXPECT_NE(long_page.find("          See the `help` subcommand for more viewing options.\n"),
            std::string::npos);
}

}  // namespace
}  // namespace quendal::cli_common
