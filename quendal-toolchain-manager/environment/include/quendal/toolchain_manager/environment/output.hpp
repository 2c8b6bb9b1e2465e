// The result of `env` without a script: the variables of a toolchain's environment as aligned text
// lines and as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <quendal/common/error.hpp>
#include <quendal/common/style.hpp>
#include <quendal/toolchain_manager/environment/variables.hpp>
#include <string>
#include <vector>

namespace quendal::environment {

struct EnvVariableRecord {
  std::string key;
  std::string value;
  friend bool operator==(const EnvVariableRecord&, const EnvVariableRecord&) = default;
};

// The entries of an `EnvironmentMap`, in map order.
struct EnvironmentOutput {
  std::vector<EnvVariableRecord> env_variables;
  friend bool operator==(const EnvironmentOutput&, const EnvironmentOutput&) = default;
};

// The records of `map`, in its order.
EnvironmentOutput environment_output(const EnvironmentMap& map);

// One line per record: the key padded with blanks to the longest key's length in bytes (the fill
// counts characters), green with the fill when `colors` is on, then " : ", the value and a line feed.
// Empty when there are no records.
std::string format_env_output(const EnvironmentOutput& result, style::Colors colors);

// {"env_variables": [{"key": ..., "value": ...}, ...]}; a text that is not valid UTF-8 fails.
Result<nlohmann::json> serialize_env_output(const EnvironmentOutput& result);

// The forms that `output::info` shows: the lines as standard output's colours allow, and the JSON value.
std::string text_form(const EnvironmentOutput& result);
Result<nlohmann::json> json_form(const EnvironmentOutput& result);

}  // namespace quendal::environment
