#include "json.hpp"

#include <fmt/format.h>

#include <quendal/common/json_reader/messages.hpp>
#include <quendal/common/json_reader/reader.hpp>
#include <quendal/common/json_reader/records.hpp>

namespace quendal::sdk::detail {
namespace {

using nlohmann::json;

constexpr std::size_t kExcerptBytes = 1024;

// nlohmann's messages begin with "[json.exception.<kind>.<id>] "; the rest is the message.
std::string without_exception_id(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (const auto end = what.find("] "); end != std::string_view::npos)
      what.remove_prefix(end + 2);
  }
  return std::string(what);
}

}  // namespace

Result<std::vector<json>> parse_json_array(std::string_view text) {
  return json_reader::read_document(text, [](json_reader::Reader& reader) -> Result<std::vector<json>> {
    QTRY(reader.begin_array("a sequence"));
    std::vector<json> elements;
    // A false from next_element ends the loop, so `[]` gives an empty vector; an error leaves at
    // once and drops the elements read so far.
    while (QTRY(reader.next_element()))
      elements.push_back(QTRY(reader.read_value()));
    return elements;
  });
}

Result<std::string> dump_json(const json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const json::exception& e) {
    return fail(without_exception_id(e.what()));
  }
}

Result<const json*> required_member(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end())
    return fail(json_reader::missing_field_message(key));
  // The pointer goes into `object`, so it must not outlive that object or the removal of the key.
  return &*found;
}

std::string excerpt(std::string_view text) {
  if (text.size() <= kExcerptBytes)
    return std::string(text);
  std::size_t end = kExcerptBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return fmt::format("{}... ({} bytes in all)", text.substr(0, end), text.size());
}

}  // namespace quendal::sdk::detail
