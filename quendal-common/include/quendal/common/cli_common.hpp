// The general options that every quendal tool shares, as records read back after parsing.
#pragma once

#include <filesystem>
#include <optional>
#include <quendal/common/log.hpp>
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

}  // namespace quendal::cli_common
