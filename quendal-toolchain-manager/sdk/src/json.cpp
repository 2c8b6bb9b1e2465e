#include "json.hpp"

#include <fmt/format.h>

#include <quendal/common/json_reader/messages.hpp>
#include <quendal/common/json_text.hpp>
#include <quendal/common/utf8.hpp>

namespace quendal::sdk::detail {
namespace {

using nlohmann::json;

constexpr std::size_t kExcerptBytes = 1024;

}  // namespace

Result<std::string> write_json(const json& value, json_text::Style style) {
  std::string text;
  QTRY(json_text::append_value(text, value, style));
  return text;
}

Result<const json*> required_member(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end())
    return fail(json_reader::missing_field_message(key));
  return &*found;
}

std::string excerpt(std::string_view text) {
  if (text.size() <= kExcerptBytes)
    return std::string(text);
  return fmt::format("{}... ({} bytes in all)", text.substr(0, utf8::char_start(text, kExcerptBytes)),
                     text.size());
}

}  // namespace quendal::sdk::detail
