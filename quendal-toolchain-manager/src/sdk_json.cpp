#include "sdk_json.hpp"

namespace quendal::sdk::detail {
namespace {

using nlohmann::json;

// nlohmann's messages begin with "[json.exception.<kind>.<id>] "; the rest is the message.
std::string without_exception_id(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (const auto end = what.find("] "); end != std::string_view::npos)
      what.remove_prefix(end + 2);
  }
  return std::string(what);
}

}  // namespace

Result<json> parse_json_text(std::string_view text) {
  // nlohmann skips a byte-order mark by itself; the files this program reads never begin with one.
  if (text.starts_with("\xEF\xBB\xBF"))
    return fail("parse error at line 1, column 1: syntax error while parsing value - byte-order mark");
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return fail(without_exception_id(e.what()));
  }
}

Result<std::string> dump_json(const json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const json::exception& e) {
    return fail(without_exception_id(e.what()));
  }
}

}  // namespace quendal::sdk::detail
