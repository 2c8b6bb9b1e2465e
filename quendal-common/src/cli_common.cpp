// Declarations of the shared options in the command-line model, and their reading back.
#include <array>
#include <quendal/common/ascii.hpp>
#include <quendal/common/cli_common.hpp>
#include <utility>

namespace quendal::cli_common {

namespace {

using cli_model::Arg;
using cli_model::ArgAction;
using cli_model::ArgGroup;
using cli_model::Command;
using cli_model::Matches;

// Serves both parse_log_level and the values listed for --log-level, so a new name is accepted and
// offered at once. The array size must grow with it: a size larger than the list would leave an
// entry with an empty name, which empty text would then match.
constexpr std::array<std::pair<std::string_view, log::Level>, 6> kLevels{{
    {"off", log::Level::Off},
    {"error", log::Level::Error},
    {"warn", log::Level::Warn},
    {"info", log::Level::Info},
    {"debug", log::Level::Debug},
    {"trace", log::Level::Trace},
}};

// Only the exact marker "{n}" is turned into a line break by detail::expand_breaks; other braces,
// such as those of {USER_HOME}, pass through it as written.
constexpr std::string_view kLogOutputLongHelp =
    "Set log output type: --log-output=stdout --log-output=file ...\n"
    "\n"
    "Possible values:{n} * stdout: Log to stdout. Currently supported only for --json/--json-pretty mode.{n}"
    " * file: Log to file. Logs are written to file in {USER_HOME}/.quendal/logs/.\n"
    "\n"
    "If not specified, the default is to log to file, equivalent with --log-output=file.";

}  // namespace

// Compares whole names, so "WARN" gives Level::Warn while "warning" and empty text fail.
Result<log::Level> parse_log_level(std::string_view text) {
  for (const auto& [name, level] : kLevels)
    if (ascii::equal_ignoring_case(name, text))
      return level;
  return fail("attempted to convert a string that doesn't match an existing log level");
}

// Unlike the log level, this is case-sensitive: "File" is refused.
Result<LogOutput> parse_log_output(std::string_view text) {
  if (text == "stdout")
    return LogOutput::Stdout;
  if (text == "file")
    return LogOutput::File;
  return failf("Failed to parse `{}` as log output type", text);
}

// Takes the command by value and hands it back, so a caller has to keep the returned one. The ids
// given here are the strings that logger_arguments_from_matches looks up; rename them in both
// places.
Command augment_logger_arguments(Command command) {
  std::vector<cli_model::PossibleValue> levels;
  levels.reserve(kLevels.size());
  for (const auto& [name, level] : kLevels)
    levels.push_back({std::string(name), {}, false});
  command.group(ArgGroup("LoggerArguments").member("log_level").member("log_output"));
  // The case rule has to agree with parse_log_level, which ignores case as well. The type given to
  // typed_parser is the one that is later read with one<log::Level>, so the two change together.
  command.arg(Arg::option("log_level", "log-level")
                  .value_name("LOG_LEVEL")
                  .help("Set the maximum log level")
                  .global()
                  .env("QUENDAL_LOG")
                  .possible_values(std::move(levels))
                  .case_rule(cli_model::CaseRule::IgnoreAsciiCase)
                  .parser(cli_model::typed_parser<log::Level>(parse_log_level)));
  // Append allows the option to be repeated, which is why it is read back with all<LogOutput>. The
  // group that "stdout" requires comes from augment_output_arguments, so a command with this
  // option needs that function too.
  command.arg(Arg::option("log_output", "log-output")
                  .value_name("LOG_OUTPUT")
                  .action(ArgAction::Append)
                  .help("Set log output type: --log-output=stdout --log-output=file ...")
                  .long_help(std::string(kLogOutputLongHelp))
                  .global()
                  .possible_values({{"file", {}, false}, {"stdout", {}, false}})
                  .parser(cli_model::typed_parser<LogOutput>(parse_log_output))
                  .requires_if("stdout", "json_output_group"));
  return command;
}

// The two format switches also join json_output_group, but skip_overhead does not, so giving
// --skip-overhead alone does not count as choosing a JSON format.
Command augment_output_arguments(Command command) {
  command.group(
      ArgGroup("OutputArguments").member("json_output").member("json_pretty_output").member("skip_overhead"));
  command.arg(Arg::flag("json_output", "json")
                  .help("Print output in a JSON Lines format")
                  .global()
                  .group("json_output_group"));
  command.arg(Arg::flag("json_pretty_output", "json-pretty")
                  .help("Print output as formatted JSON")
                  .global()
                  .group("json_output_group"));
  command.arg(
      Arg::flag("skip_overhead", "skip-overhead")
          .help("Skip all message overhead when in JSON output mode, outputting only the data part of "
                "\"info\" messages and ignoring the rest")
          .global());
  // The group exists already, because Command::arg created it for the first switch that named it.
  // This call merges into it: the two members stay and `multiple` becomes false.
  command.group(ArgGroup("json_output_group").multiple(false));
  return command;
}

Command augment_changelog_arguments(Command command) {
  command.group(ArgGroup("ChangelogArguments").member("changelog").member("changelog_full"));
  command.arg(
      Arg::flag("changelog", "changelog").help("Print the latest changelog entry").group("changelog_group"));
  command.arg(Arg::flag("changelog_full", "changelog-full")
                  .help("Print the full changelog")
                  .group("changelog_group"));
  command.group(ArgGroup("changelog_group").multiple(false));
  return command;
}

Command augment_help_opts(Command command) {
  command.group(ArgGroup("HelpOpts").member("text").member("show_path_only"));
  command.arg(Arg::flag("text", "text")
                  .help("Print the documentation to the terminal as markdown-formatted, plain text"));
  command.arg(Arg::flag("show_path_only", "path").help("Only print the path to the documentation"));
  return command;
}

Command augment_help_subcommand(Command command) {
  Command help("help");
  help.about("Show comprehensive documentation");
  command.subcommand(augment_help_opts(std::move(help)));
  return command;
}

// augment_common_arguments does not add this option, so a command whose matches go to
// hidden_arguments_from_matches must be given it separately.
Command augment_hidden_arguments(Command command) {
  command.group(ArgGroup("HiddenArguments").member("prepare_offline"));
  command.arg(Arg::option("prepare_offline", "prepare-offline")
                  .value_name("PATH")
                  .value_kind(cli_model::ValueKind::Path)
                  .hidden());
  return command;
}

Command augment_common_arguments(Command command) {
  command.group(ArgGroup("CommonArguments"));
  // A heading applies to each later argument that has none of its own, so the order of these calls
  // decides the sections: --log-level falls under "Log options", --json under "JSON options".
  // "General options" is still in force on return, and arguments the caller adds next land there
  // unless it sets another heading.
  command.next_help_heading("Log options");
  command = augment_logger_arguments(std::move(command));
  command.next_help_heading("JSON options");
  command = augment_output_arguments(std::move(command));
  command.next_help_heading("General options");
  command = augment_changelog_arguments(std::move(command));
  command.arg(Arg::flag("show_version", "version").short_name('V'));
  command = augment_help_subcommand(std::move(command));
  command.arg(
      Arg::flag("help_extended", "help-extended")
          .help("Show comprehensive documentation")
          .long_help(
              "Show comprehensive documentation\n\nSee the `help` subcommand for more viewing options."));
  // Names the group rather than a switch, so one line covers both --json and --json-pretty.
  command.arg(Arg::flag("show_license", "license")
                  .help("Show license information for in-built dependencies")
                  .conflicts_with("json_output_group"));
  command.arg(
      Arg::flag("json_args", "json-args").help("Output JSON description of command line arguments").hidden());
  // Being global, the setting also reaches the subcommands, through detail::child_settings. The
  // `help` subcommand of this command is the one declared above.
  command.global_setting(cli_model::Setting::DisableHelpSubcommand);
  return command;
}

Result<LoggerArguments> logger_arguments_from_matches(const Matches& matches) {
  LoggerArguments out;
  out.log_level = QTRY(matches.one<log::Level>("log_level"));
  out.log_output = QTRY(matches.all<LogOutput>("log_output"));
  return out;
}

// A switch that was not given reads as false, but one that was never declared is an error, so the
// command must have gone through augment_output_arguments.
Result<OutputArguments> output_arguments_from_matches(const Matches& matches) {
  OutputArguments out;
  out.json_output = QTRY(matches.flag("json_output"));
  out.json_pretty_output = QTRY(matches.flag("json_pretty_output"));
  out.skip_overhead = QTRY(matches.flag("skip_overhead"));
  return out;
}

Result<ChangelogArguments> changelog_arguments_from_matches(const Matches& matches) {
  ChangelogArguments out;
  out.changelog = QTRY(matches.flag("changelog"));
  out.changelog_full = QTRY(matches.flag("changelog_full"));
  return out;
}

Result<HiddenArguments> hidden_arguments_from_matches(const Matches& matches) {
  HiddenArguments out;
  out.prepare_offline = QTRY(matches.one<std::filesystem::path>("prepare_offline"));
  return out;
}

// Expects the matches of the `help` subcommand, not those of its parent, because the two switches
// are declared on the subcommand.
Result<HelpOpts> help_opts_from_matches(const Matches& matches) {
  HelpOpts out;
  out.text = QTRY(matches.flag("text"));
  out.show_path_only = QTRY(matches.flag("show_path_only"));
  return out;
}

// Takes the subcommand out of `matches`, so a second call on the same object fails as if none had
// been given.
Result<HelpSubcommand> help_subcommand_from_matches(Matches& matches) {
  const std::string* name = matches.subcommand_name();
  if (name == nullptr)
    return fail("A subcommand is required but one was not provided.");
  // Checked before the removal, so that another subcommand stays in `matches` for the caller.
  // `name` points into `matches` and must not be used once remove_subcommand has run.
  if (*name != "help")
    return failf("The subcommand '{}' wasn't recognized", *name);
  std::optional<std::pair<std::string, Matches>> sub = matches.remove_subcommand();
  if (!sub)
    return fail("A subcommand is required but one was not provided.");
  HelpSubcommand out;
  out.opts = QTRY(help_opts_from_matches(sub->second));
  return out;
}

Result<CommonArguments> common_arguments_from_matches(Matches& matches) {
  CommonArguments out;
  out.logger_arguments = QTRY(logger_arguments_from_matches(matches));
  out.output_arguments = QTRY(output_arguments_from_matches(matches));
  out.changelog_arguments = QTRY(changelog_arguments_from_matches(matches));
  out.show_version = QTRY(matches.flag("show_version"));
  // Only `help` is consumed here; any other subcommand is left in place for the caller. The
  // removal does not touch this level's own entries, so the switches below can still be read.
  if (const std::string* name = matches.subcommand_name(); name != nullptr && *name == "help")
    out.help_subcommand = QTRY(help_subcommand_from_matches(matches));
  out.help_extended = QTRY(matches.flag("help_extended"));
  out.show_license = QTRY(matches.flag("show_license"));
  out.json_args = QTRY(matches.flag("json_args"));
  return out;
}

}  // namespace quendal::cli_common
