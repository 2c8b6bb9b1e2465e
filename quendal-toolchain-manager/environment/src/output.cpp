// The `env` result as aligned lines and as JSON.
#include <algorithm>
#include <quendal/common/utf8.hpp>
#include <quendal/toolchain_manager/environment/output.hpp>

namespace quendal::environment {

EnvironmentOutput environment_output(const EnvironmentMap& map) {
  EnvironmentOutput result;
  result.env_variables.reserve(map.size());
  for (const auto& [key, value] : map)
    result.env_variables.push_back(EnvVariableRecord{key, value});
  return result;
}

std::string format_env_output(const EnvironmentOutput& result, style::Colors colors) {
  // The longest key has to be known before the first line is written, hence a separate pass over
  // the records.
  std::size_t width = 0;
  for (const EnvVariableRecord& record : result.env_variables)
    width = std::max(width, record.key.size());
  std::string out;
  for (const EnvVariableRecord& record : result.env_variables) {
    // The width is in bytes but the fill in characters, so a key with multi-byte characters sits short.
    std::string padded = record.key;
    const std::size_t characters = utf8::char_count(record.key);
    // Keeps the unsigned subtraction from wrapping. With the keys PATH and LD_LIBRARY_PATH the
    // width is 15, so PATH gets 15 - 4 = 11 blanks and the longer key none.
    if (characters < width)
      padded.append(width - characters, ' ');
    out += style::paint(padded, style::Color::Green, colors);
    out += " : ";
    // The value goes out byte for byte: a line feed inside it starts a new output line, and bytes
    // that serialize_env_output refuses pass through here.
    out += record.value;
    out += '\n';
  }
  return out;
}

Result<nlohmann::json> serialize_env_output(const EnvironmentOutput& result) {
  nlohmann::json records = nlohmann::json::array();
  for (const EnvVariableRecord& record : result.env_variables) {
    // nlohmann::json stores any bytes and by default throws only when dumped, so testing here
    // turns a bad text into an ordinary error before it enters the array.
    if (!utf8::is_valid(record.key) || !utf8::is_valid(record.value))
      return fail("environment variable contains invalid UTF-8 characters");
    nlohmann::json object = nlohmann::json::object();
    object["key"] = record.key;
    object["value"] = record.value;
    records.push_back(std::move(object));
  }
  nlohmann::json object = nlohmann::json::object();
  object["env_variables"] = std::move(records);
  return object;
}

std::string text_form(const EnvironmentOutput& result) {
  return format_env_output(result, style::stdout_colors());
}

Result<nlohmann::json> json_form(const EnvironmentOutput& result) {
  return serialize_env_output(result);
}

}  // namespace quendal::environment
