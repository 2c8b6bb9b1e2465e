/*
 * Renders a configuration as labelled text lines or as a JSON object. Both forms pass the install
 * directory through utf8::lossy_path and leave out an unset toolchain index; text_form adds only
 * the colour choice for standard output.
 */
#include <quendal/common/utf8.hpp>
#include <quendal/toolchain_manager/config/view.hpp>

namespace quendal::config {

void write_config_line(std::string& out, std::string_view label, std::string_view value,
                       style::Colors colors) {
  out += style::paint(label, style::Color::Green, colors);
  out += ": ";
  out += value;
  out += '\n';
}

std::string config_text(const Config& config, style::Colors colors) {
  std::string text;
  write_config_line(text, "Install directory", utf8::lossy_path(config.install_dir), colors);
  if (config.toolchain_index)
    write_config_line(text, "Toolchain index", config.toolchain_index->text(), colors);
  return text;
}

nlohmann::json serialize_config(const Config& config) {
  nlohmann::json value = nlohmann::json::object();
  value["install_dir"] = utf8::lossy_path(config.install_dir);
  // An unset index leaves the key out instead of storing null, so a reader has to test whether it
  // is present.
  if (config.toolchain_index)
    value["toolchain_index"] = config.toolchain_index->text();
  return value;
}

std::string text_form(const Config& config) {
  return config_text(config, style::stdout_colors());
}

Result<nlohmann::json> json_form(const Config& config) {
  return serialize_config(config);
}

}  // namespace quendal::config
