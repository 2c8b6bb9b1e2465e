/*
 * Converts configuration variables to their text names and back. display_variable holds the names,
 * and both the parser and the error message go through kAllVariables and ask it for each one, so a
 * variable missing from that list is neither recognised nor offered.
 */
#include <fmt/format.h>

#include <quendal/toolchain_manager/config/variable.hpp>

namespace quendal::config {

std::string_view display_variable(ConfigVariable variable) {
  switch (variable) {
    case ConfigVariable::InstallDir:
      return "install-dir";
    case ConfigVariable::ToolchainIndexUrl:
      return "toolchain-index";
  }
  return {};
}

std::string display_variable_error(const ConfigVariableError& error) {
  if (error.kind == ConfigVariableError::Kind::Empty)
    return "input was empty";
  std::string list = "[";
  for (std::size_t i = 0; i < kAllVariables.size(); ++i) {
    if (i > 0)
      list += ", ";
    list += fmt::format("\"{}\"", display_variable(kAllVariables[i]));
  }
  list += "]";
  return fmt::format("unknown variable '{}' (available variables: {})", error.text, list);
}

std::expected<ConfigVariable, ConfigVariableError> variable_from_text(std::string_view text) {
  // Refused before the search, so that empty input cannot match the empty name display_variable
  // returns for a value without a case.
  if (text.empty())
    return std::unexpected(ConfigVariableError{ConfigVariableError::Kind::Empty, {}});
  for (ConfigVariable v : kAllVariables) {
    if (display_variable(v) == text)
      return v;
  }
  return std::unexpected(ConfigVariableError{ConfigVariableError::Kind::Unknown, std::string(text)});
}

}  // namespace quendal::config
