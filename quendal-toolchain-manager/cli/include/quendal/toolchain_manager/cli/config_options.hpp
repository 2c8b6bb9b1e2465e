// The `config` subcommand's command line: the conversions of the `--set` and `--unset` values, and the
// action that its options record asks for.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <quendal/common/error.hpp>
#include <quendal/toolchain_manager/cli/records/config_options.hpp>
#include <quendal/toolchain_manager/config/variable.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quendal::cli {

// Why one `--set` item was refused.
struct ConfigAssignmentError {
  enum class Kind { IncorrectFormat, VariableError, EmptyValue };
  Kind kind = Kind::IncorrectFormat;
  config::ConfigVariableError variable_error{};  // VariableError only
};

// "incorrect format, expected 'NAME=VALUE'", the carried variable error's message, or "value was empty".
std::string display_assignment_error(const ConfigAssignmentError& error);

// The item `text` as NAME=VALUE, split at its first "=".
std::expected<ConfigAssignment, ConfigAssignmentError> parse_config_assignment(std::string_view text);

// The value of `--set`: items separated by ",", every piece counted (empty ones too); the first
// refused item's error.
std::expected<std::vector<ConfigAssignment>, ConfigAssignmentError> parse_config_set_list(
    std::string_view text);

// The value of `--unset`: variable names separated by ",", split as for `--set`; the first refused
// piece's error. Duplicates are kept.
std::expected<std::vector<config::ConfigVariable>, config::ConfigVariableError> parse_config_unset_list(
    std::string_view text);

// New values by variable: a text for a variable of `--set`, none for one of `--unset`.
using VariableUpdates = std::map<config::ConfigVariable, std::optional<std::string>>;

struct ConfigShow {
  friend bool operator==(const ConfigShow&, const ConfigShow&) = default;
};
struct ConfigUpdate {
  VariableUpdates variables{};
  friend bool operator==(const ConfigUpdate&, const ConfigUpdate&) = default;
};
struct ConfigRestoreDefault {
  friend bool operator==(const ConfigRestoreDefault&, const ConfigRestoreDefault&) = default;
};

// What the options of `config` ask for.
using ConfigAction = std::variant<ConfigShow, ConfigUpdate, ConfigRestoreDefault>;

// The action of `opts`; a variable named twice across `--set` and `--unset` fails with "Can't set/unset
// the same variable twice" caused by "Variable `{}` found multiple times".
Result<ConfigAction> config_action_from_opts(ConfigOpts opts);

}  // namespace quendal::cli
