// The views of the configuration that `config --show` prints: text lines and JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <quendal/common/error.hpp>
#include <quendal/common/style.hpp>
#include <quendal/toolchain_manager/config/config.hpp>
#include <string>
#include <string_view>

namespace quendal::config {

// Appends one line of the text view to `out`: `label` (green when `colors` is on), ": ", `value`, a
// line feed.
void write_config_line(std::string& out, std::string_view label, std::string_view value,
                       style::Colors colors);

// The text view: the "Install directory" line and, when there is an index, the "Toolchain index" line.
std::string config_text(const Config& config, style::Colors colors);

// The JSON view: "install_dir" and, when there is an index, "toolchain_index", both as texts.
nlohmann::json serialize_config(const Config& config);

// `config --show` hands the record itself to `output::info`: `config_text` with the colours of
// standard output, or `serialize_config`.
std::string text_form(const Config& config);
Result<nlohmann::json> json_form(const Config& config);

}  // namespace quendal::config
