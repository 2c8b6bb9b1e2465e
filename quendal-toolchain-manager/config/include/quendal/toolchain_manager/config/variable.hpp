// The variables that `config --set` and `config --unset` name, and the errors of naming one.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace quendal::config {

enum class ConfigVariable { InstallDir, ToolchainIndexUrl };

// Every variable, in declared order.
inline constexpr std::array<ConfigVariable, 2> kAllVariables = {ConfigVariable::InstallDir,
                                                                ConfigVariable::ToolchainIndexUrl};

// "install-dir" or "toolchain-index".
std::string_view display_variable(ConfigVariable variable);

struct ConfigVariableError {
  enum class Kind { Unknown, Empty };
  Kind kind = Kind::Empty;
  std::string text;  // the unknown name, verbatim (Unknown only)
};

// "unknown variable 'foo' (available variables: ["install-dir", "toolchain-index"])" or "input was empty".
std::string display_variable_error(const ConfigVariableError& error);

// The variable whose text equals `text` byte for byte (no trimming, case-sensitive).
std::expected<ConfigVariable, ConfigVariableError> variable_from_text(std::string_view text);

}  // namespace quendal::config
