// JSON helpers of the store's source files: parsing a whole text with nlohmann and writing a value
// with its error as a value.
#pragma once

#include <nlohmann/json.hpp>
#include <quendal/common/error.hpp>
#include <string>
#include <string_view>

namespace quendal::sdk::detail {

// The one JSON value that `text` holds; only spaces, tabs, carriage returns and line feeds may follow
// it, and a byte-order mark is refused. A key given twice keeps its last value. The error is the
// reader's message.
Result<nlohmann::json> parse_json_text(std::string_view text);

// `value` written compact (`indent` -1) or pretty; a text that is not valid UTF-8 is an error with the
// writer's message.
Result<std::string> dump_json(const nlohmann::json& value, int indent);

}  // namespace quendal::sdk::detail
