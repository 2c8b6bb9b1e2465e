// JSON helpers of the store's sources: writing a value with its error as a value, a required member, and
// the bounded excerpt that messages quote.
#pragma once

#include <nlohmann/json.hpp>
#include <quendal/common/error.hpp>
#include <quendal/common/json_text.hpp>
#include <string>
#include <string_view>

namespace quendal::sdk::detail {

// `value` written in `style` by the project's writer; a text that is not valid UTF-8 is an error with the
// writer's message.
Result<std::string> write_json(const nlohmann::json& value, json_text::Style style);

// The value of the key `key` of the object `object`, or "missing field `{key}`".
Result<const nlohmann::json*> required_member(const nlohmann::json& object, std::string_view key);

// `text` as a message may quote it: whole when short, else its first bytes (cut at a character
// boundary) and how long it is in all, so that one bad byte of a large file gives a short message.
std::string excerpt(std::string_view text);

}  // namespace quendal::sdk::detail
