// The toolchain record: its operations, its JSON reader and writer, and its debug form.
#include <algorithm>
#include <quendal/common/debug_text.hpp>
#include <quendal/common/json_reader/messages.hpp>
#include <quendal/toolchain_manager/sdk/toolchain.hpp>

#include "json.hpp"

namespace quendal::sdk {
namespace {

using json_reader::describe_value;
using json_reader::invalid_length_message;
using json_reader::invalid_type_message;
using json_reader::with_elements;
using nlohmann::json;

Result<std::vector<std::string>> deserialize_versions(const json& value) {
  if (!value.is_array())
    return fail(invalid_type_message(describe_value(value), "a sequence"));
  std::vector<std::string> versions;
  versions.reserve(value.size());
  for (const json& element : value) {
    if (!element.is_string())
      return fail(invalid_type_message(describe_value(element), "a string"));
    versions.push_back(element.get<std::string>());
  }
  return versions;
}

Result<Toolchain> toolchain_from(const json& identifier, const json& versions) {
  Toolchain toolchain;
  toolchain.identifier = QTRY(identifiers::identifier_from_json(identifier));
  toolchain.tvx_versions = QTRY(deserialize_versions(versions));
  return toolchain;
}

}  // namespace

Result<> check_version_can_be_named(std::string_view version, std::string_view where) {
  if (version.find('\0') != std::string_view::npos)
    return failf("Version {} in {} holds a NUL character, which no command line can name",
                 debug_text::quoted(version), where);
  return {};
}

Toolchain new_toolchain(Identifier identifier, std::string version) {
  return Toolchain{std::move(identifier), {std::move(version)}};
}

Result<std::size_t> add_version(Toolchain& toolchain, std::string version) {
  auto& versions = toolchain.tvx_versions;
  if (std::find(versions.begin(), versions.end(), version) != versions.end())
    return fail("Version already there");
  versions.push_back(std::move(version));
  // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp).
  std::stable_sort(versions.begin(), versions.end());
  return versions.size();
}

std::string debug_toolchain(const Toolchain& toolchain) {
  std::string out = "Toolchain { identifier: ";
  out += identifiers::debug_identifier(toolchain.identifier);
  out += ", tvx_versions: [";
  for (std::size_t i = 0; i < toolchain.tvx_versions.size(); ++i) {
    if (i > 0)
      out += ", ";
    debug_text::append_quoted(out, toolchain.tvx_versions[i]);
  }
  out += "] }";
  return out;
}

Result<Toolchain> deserialize_toolchain(const json& value) {
  if (value.is_array()) {
    if (value.size() != 2)
      return fail(invalid_length_message(value.size(), with_elements("struct Toolchain", 2)));
    return toolchain_from(value[0], value[1]);
  }
  if (!value.is_object())
    return fail(invalid_type_message(describe_value(value), "struct Toolchain"));
  const json* identifier = QTRY(detail::required_member(value, "identifier"));
  const json* versions = QTRY(detail::required_member(value, "tvx_versions"));
  return toolchain_from(*identifier, *versions);
}

Result<std::vector<Toolchain>> deserialize_toolchains(const json& value) {
  if (!value.is_array())
    return fail(invalid_type_message(describe_value(value), "a sequence"));
  std::vector<Toolchain> toolchains;
  toolchains.reserve(value.size());
  for (const json& element : value)
    toolchains.push_back(QTRY(deserialize_toolchain(element)));
  return toolchains;
}

json serialize_toolchain(const Toolchain& toolchain) {
  json object = json::object();
  object["identifier"] = identifiers::identifier_to_json(toolchain.identifier);
  object["tvx_versions"] = toolchain.tvx_versions;
  return object;
}

}  // namespace quendal::sdk
