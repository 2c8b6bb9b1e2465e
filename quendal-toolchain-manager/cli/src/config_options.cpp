// Conversions of the `config` option values and the choice of the `config` action.
#include <fmt/format.h>

#include <quendal/toolchain_manager/cli/config_options.hpp>
#include <quendal/toolchain_manager/cli/options.hpp>
#include <utility>

namespace quendal::cli {

namespace {

// Every piece between commas, empty ones included: "a,,b," gives "a", "", "b", "".
std::vector<std::string_view> split_items(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t comma = text.find(',');
    pieces.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos)
      return pieces;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

std::string display_assignment_error(const ConfigAssignmentError& error) {
  switch (error.kind) {
    case ConfigAssignmentError::Kind::IncorrectFormat:
      return "incorrect format, expected 'NAME=VALUE'";
    case ConfigAssignmentError::Kind::VariableError:
      return config::display_variable_error(error.variable_error);
    case ConfigAssignmentError::Kind::EmptyValue:
      return "value was empty";
  }
  return {};
}

std::expected<ConfigAssignment, ConfigAssignmentError> parse_config_assignment(std::string_view text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos)
    return std::unexpected(ConfigAssignmentError{ConfigAssignmentError::Kind::IncorrectFormat, {}});
  auto variable = config::variable_from_text(text.substr(0, eq));
  if (!variable)
    return std::unexpected(
        ConfigAssignmentError{ConfigAssignmentError::Kind::VariableError, std::move(variable).error()});
  // Checked only once the name is known, so that a wrong name is what gets reported.
  const std::string_view value = text.substr(eq + 1);
  if (value.empty())
    return std::unexpected(ConfigAssignmentError{ConfigAssignmentError::Kind::EmptyValue, {}});
  return ConfigAssignment{*variable, std::string(value)};
}

std::expected<std::vector<ConfigAssignment>, ConfigAssignmentError> parse_config_set_list(
    std::string_view text) {
  std::vector<ConfigAssignment> out;
  for (std::string_view piece : split_items(text)) {
    auto assignment = parse_config_assignment(piece);
    if (!assignment)
      return std::unexpected(std::move(assignment).error());
    out.push_back(std::move(*assignment));
  }
  return out;
}

std::expected<std::vector<config::ConfigVariable>, config::ConfigVariableError> parse_config_unset_list(
    std::string_view text) {
  std::vector<config::ConfigVariable> out;
  for (std::string_view piece : split_items(text)) {
    auto variable = config::variable_from_text(piece);
    if (!variable)
      return std::unexpected(std::move(variable).error());
    out.push_back(*variable);
  }
  return out;
}

Result<ConfigAction> config_action_from_opts(ConfigOpts opts) {
  if (opts.show)
    return ConfigShow{};
  if (opts.set || opts.unset) {
    VariableUpdates updates;
    const auto add = [&](config::ConfigVariable variable, std::optional<std::string> value) -> Result<> {
      if (updates.contains(variable))
        return fail(
            Error(fmt::format("Variable `{}` found multiple times", config::display_variable(variable)))
                .context("Can't set/unset the same variable twice"));
      updates.emplace(variable, std::move(value));
      return {};
    };
    if (opts.set)
      for (ConfigAssignment& assignment : *opts.set)
        QTRY(add(assignment.variable, std::move(assignment.value)));
    if (opts.unset)
      for (config::ConfigVariable variable : *opts.unset)
        QTRY(add(variable, std::nullopt));
    return ConfigUpdate{std::move(updates)};
  }
  if (opts.restore_default)
    return ConfigRestoreDefault{};
  return fail(std::string(kUnreachableConfigCombination));
}

}  // namespace quendal::cli
