// The general options that every quendal tool shares, as records read back after parsing.
#pragma once

#include <filesystem>
#include <optional>
#include <quendal/common/cli_model.hpp>
#include <quendal/common/error.hpp>
#include <quendal/common/log.hpp>
#include <string_view>
#include <vector>

namespace quendal::cli_common {

enum class LogOutput { Stdout, File };

struct LoggerArguments {
  std::optional<log::Level> log_level;  // absent when neither --log-level nor QUENDAL_LOG gives one
  std::vector<LogOutput> log_output;    // command-line order, duplicates kept
};

struct OutputArguments {
  bool json_output = false;         // --json
  bool json_pretty_output = false;  // --json-pretty
  bool skip_overhead = false;       // --skip-overhead
};

struct ChangelogArguments {
  bool changelog = false;       // --changelog
  bool changelog_full = false;  // --changelog-full
};

struct HelpOpts {
  bool text = false;            // --text
  bool show_path_only = false;  // --path
};

struct HelpSubcommand {
  HelpOpts opts;
};

struct CommonArguments {
  LoggerArguments logger_arguments;
  OutputArguments output_arguments;
  ChangelogArguments changelog_arguments;
  bool show_version = false;                      // --version, -V
  std::optional<HelpSubcommand> help_subcommand;  // present only when the subcommand is `help`
  bool help_extended = false;                     // --help-extended
  bool show_license = false;                      // --license
  bool json_args = false;                         // --json-args
};

struct HiddenArguments {
  std::optional<std::filesystem::path> prepare_offline;  // --prepare-offline PATH
};

// Declaring: each takes a command definition and returns it with the group's options, groups and
// settings added.

// The logging, JSON and general options and the `help` subcommand, under their headings; also removes
// the parser's own help subcommand for the command and all its subcommands. "General options" stays
// the current heading.
cli_model::Command augment_common_arguments(cli_model::Command command);
cli_model::Command augment_logger_arguments(cli_model::Command command);
cli_model::Command augment_output_arguments(cli_model::Command command);
cli_model::Command augment_changelog_arguments(cli_model::Command command);
cli_model::Command augment_hidden_arguments(cli_model::Command command);
// The family's documentation subcommand "help" with its options.
cli_model::Command augment_help_subcommand(cli_model::Command command);
cli_model::Command augment_help_opts(cli_model::Command command);

// Reading back from the top-level parse results. Errors mean that declarations and readers disagree.

// Takes the `help` subcommand out of `matches` when it is the one given.
Result<CommonArguments> common_arguments_from_matches(cli_model::Matches& matches);
Result<LoggerArguments> logger_arguments_from_matches(const cli_model::Matches& matches);
Result<OutputArguments> output_arguments_from_matches(const cli_model::Matches& matches);
Result<ChangelogArguments> changelog_arguments_from_matches(const cli_model::Matches& matches);
Result<HiddenArguments> hidden_arguments_from_matches(const cli_model::Matches& matches);
// Takes the subcommand out of `matches`; fails when there is none or it is not "help".
Result<HelpSubcommand> help_subcommand_from_matches(cli_model::Matches& matches);
// From the parse results of the `help` subcommand itself.
Result<HelpOpts> help_opts_from_matches(const cli_model::Matches& matches);

// The level filter named `text`, compared without regard to ASCII case.
Result<log::Level> parse_log_level(std::string_view text);
// `Stdout` for exactly "stdout", `File` for exactly "file".
Result<LogOutput> parse_log_output(std::string_view text);

}  // namespace quendal::cli_common
