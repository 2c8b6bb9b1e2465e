// JSON text written by our own records: string escapes, number forms and the compact form of a JSON value,
// the same forms that the strict reader's messages use.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quendal::json_text {

// Appends `text` as a JSON string: `"` and `\` escaped, "\b", "\f", "\n", "\r", "\t" for those controls,
// "\u00xx" (lower-case hex) for the other bytes below 0x20; every other byte as it is.
void append_string(std::string& out, std::string_view text);

// The shortest text that reads back as `value` (finite): "1.5", "100.0", "1e20", "1.5e-7", "0.0001", "-0.0".
std::string format_float(double value);

// Appends `value` in compact form: no white space, object keys in the value's (byte) order, floats by
// `format_float`, non-finite floats as null.
void append_compact(std::string& out, const nlohmann::json& value);

}  // namespace quendal::json_text
