// The store's records in JSON (readers and writers), their debug forms, and the record operations.
#include <fmt/format.h>

#include <algorithm>
#include <quendal/common/debug_text.hpp>
#include <quendal/common/json_reader/messages.hpp>
#include <quendal/toolchain_manager/sdk.hpp>

namespace quendal {
namespace sdk {
namespace {

using json_reader::describe_value;
using json_reader::invalid_length_message;
using json_reader::invalid_type_message;
using json_reader::with_elements;
using nlohmann::json;

// The one schema that deserialize_v1_entry accepts and serialize_store_entry writes.
constexpr std::uint8_t kSchemaV1 = 1;

// The integer `value` as a schema number (0 to 255), else the reader's error.
Result<std::uint8_t> schema_number(const json& value) {
  // Tested before is_number_integer, which is also true for unsigned numbers. In parsed text the
  // later branch is therefore left with the negative ones, and a number such as 1.0 is a type
  // error.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // Needed before the narrowing cast: 255 passes and 256 is refused, while an unchecked 257
    // would become 1 and be taken for kSchemaV1.
    if (number > 255)
      return fail(json_reader::invalid_value_message(json_reader::describe_integer(number), "u8"));
    return static_cast<std::uint8_t>(number);
  }
  if (value.is_number_integer())
    return fail(
        json_reader::invalid_value_message(json_reader::describe_integer(value.get<std::int64_t>()), "u8"));
  return fail(invalid_type_message(describe_value(value), "u8"));
}

// The value of the required key `key` of the object `object`.
Result<const json*> required(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end())
    return fail(json_reader::missing_field_message(key));
  // Points into `object`, so the caller must keep that object alive while it uses the value.
  return &*found;
}

// An empty array is accepted and gives a toolchain without versions, which
// find_toolchain_by_version can never return.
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

// Common end of the array and object forms; a failure in either part discards the half-built
// record.
Result<Toolchain> toolchain_from(const json& identifier, const json& versions) {
  Toolchain toolchain;
  toolchain.identifier = QTRY(identifier_from_json(identifier));
  toolchain.tvx_versions = QTRY(deserialize_versions(versions));
  return toolchain;
}

}  // namespace

std::string debug_toolchain(const Toolchain& toolchain) {
  std::string out = "Toolchain { identifier: ";
  out += debug_identifier(toolchain.identifier);
  out += ", tvx_versions: [";
  for (std::size_t i = 0; i < toolchain.tvx_versions.size(); ++i) {
    // The separator goes before each version but the first, so two versions get one comma and an
    // empty list shows as "[]".
    if (i > 0)
      out += ", ";
    debug_text::append_quoted(out, toolchain.tvx_versions[i]);
  }
  out += "] }";
  return out;
}

// Reads an entry step by step and stops at the first failure, so the error names the earliest
// problem in the order schema, toolchains, default.
Result<V1Entry> deserialize_v1_entry(const json& value) {
  if (!value.is_object())
    return fail(invalid_type_message(describe_value(value), "struct V1"));
  const json* schema_value = QTRY(required(value, "schema"));
  const std::uint8_t schema = QTRY(schema_number(*schema_value));
  // Checked before the other fields are looked at, so an entry of another schema is reported by
  // its number and not by a field it happens to lack.
  if (schema != kSchemaV1)
    return failf("invalid schema version: {}", schema);
  const json* toolchains = QTRY(required(value, "toolchains"));
  V1Entry entry;
  entry.toolchains = QTRY(deserialize_toolchains(*toolchains));
  // The key may be absent, and the field then keeps its initial value. A key that is present but
  // cannot be read fails the whole entry.
  if (const auto found = value.find("default_toolchain"); found != value.end())
    entry.default_toolchain = QTRY(selection_from_json(*found));
  return entry;
}

// Needs only a readable schema number and keeps the whole value beside it, so fields unknown to
// this code are preserved. Schema 1 passes here too, so a caller that wants V1 entries must try
// deserialize_v1_entry first.
Result<OtherEntry> deserialize_other_entry(const json& value) {
  if (!value.is_object())
    return fail(invalid_type_message(describe_value(value), "struct Other"));
  const json* schema_value = QTRY(required(value, "schema"));
  const std::uint8_t schema = QTRY(schema_number(*schema_value));
  return OtherEntry{schema, value};
}

// The array form goes by position and the object form by key; a value of any other type is refused
// with the name of the expected struct.
Result<Toolchain> deserialize_toolchain(const json& value) {
  if (value.is_array()) {
    if (value.size() != 2)
      return fail(invalid_length_message(value.size(), with_elements("struct Toolchain", 2)));
    return toolchain_from(value[0], value[1]);
  }
  if (!value.is_object())
    return fail(invalid_type_message(describe_value(value), "struct Toolchain"));
  const json* identifier = QTRY(required(value, "identifier"));
  const json* versions = QTRY(required(value, "tvx_versions"));
  return toolchain_from(*identifier, *versions);
}

Result<std::vector<Toolchain>> deserialize_toolchains(const json& value) {
  if (!value.is_array())
    return fail(invalid_type_message(describe_value(value), "a sequence"));
  std::vector<Toolchain> toolchains;
  toolchains.reserve(value.size());
  // An element's error is passed on as it is, without its index in the array.
  for (const json& element : value)
    toolchains.push_back(QTRY(deserialize_toolchain(element)));
  return toolchains;
}

// Takes an array of two strings, name then version, or an object with those keys. The lambda gives
// both forms the same string check.
Result<VersionReduced> deserialize_version_reduced(const json& value) {
  const auto text = [](const json& field) -> Result<std::string> {
    if (!field.is_string())
      return fail(invalid_type_message(describe_value(field), "a string"));
    return field.get<std::string>();
  };
  VersionReduced reduced;
  if (value.is_array()) {
    if (value.size() != 2)
      return fail(invalid_length_message(value.size(), with_elements("struct VersionReduced", 2)));
    reduced.name = QTRY(text(value[0]));
    reduced.version = QTRY(text(value[1]));
    return reduced;
  }
  if (!value.is_object())
    return fail(invalid_type_message(describe_value(value), "struct VersionReduced"));
  // Both keys are looked up before either value is checked, so a missing version is reported ahead
  // of a name of the wrong type.
  const json* name = QTRY(required(value, "name"));
  const json* version = QTRY(required(value, "version"));
  reduced.name = QTRY(text(*name));
  reduced.version = QTRY(text(*version));
  return reduced;
}

json serialize_toolchain(const Toolchain& toolchain) {
  json object = json::object();
  object["identifier"] = identifier_to_json(toolchain.identifier);
  object["tvx_versions"] = toolchain.tvx_versions;
  return object;
}

// Builds the value that deserialize_v1_entry reads back, so keys and schema number must stay in
// step with it. nlohmann's default object sorts its keys, so the order of the assignments does not
// affect the written text.
json serialize_store_entry(const std::optional<ToolchainSelection>& default_toolchain,
                           const std::vector<Toolchain>& toolchains) {
  json toolchain_values = json::array();
  for (const Toolchain& toolchain : toolchains)
    toolchain_values.push_back(serialize_toolchain(toolchain));
  json object = json::object();
  // The key is written even when there is no default toolchain.
  object["default_toolchain"] = selection_to_json(default_toolchain);
  object["schema"] = kSchemaV1;
  object["toolchains"] = std::move(toolchain_values);
  return object;
}

// The list starts with exactly one version; further ones go through add_version, which keeps it
// sorted.
Toolchain new_toolchain(Identifier identifier, std::string version) {
  return Toolchain{std::move(identifier), {std::move(version)}};
}

Result<std::size_t> add_version(Toolchain& toolchain, std::string version) {
  auto& versions = toolchain.tvx_versions;
  // A duplicate is an error and not a silent success, so a caller can tell that nothing was added.
  if (std::find(versions.begin(), versions.end(), version) != versions.end())
    return fail("Version already there");
  versions.push_back(std::move(version));
  // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp).
  std::stable_sort(versions.begin(), versions.end());
  return versions.size();
}

// Searches in store order, so if two toolchains list the same version the first one wins. The
// pointer goes into the store's vector and is no longer valid once that vector grows or loses
// elements before it.
const Toolchain* find_toolchain_by_version(const ToolchainsStore& store, std::string_view version) {
  for (const Toolchain& toolchain : store.toolchains) {
    if (std::find(toolchain.tvx_versions.begin(), toolchain.tvx_versions.end(), version) !=
        toolchain.tvx_versions.end())
      return &toolchain;
  }
  return nullptr;
}

Toolchain* find_toolchain_by_version(ToolchainsStore& store, std::string_view version) {
  // as_const selects the const overload; without it this function would call itself without end.
  // Casting const away is allowed because the store passed in is not const.
  return const_cast<Toolchain*>(find_toolchain_by_version(std::as_const(store), version));
}

// Compares the whole identifier, not just its text, and gives null when none matches.
const Toolchain* find_toolchain_by_identifier(const ToolchainsStore& store, const Identifier& identifier) {
  for (const Toolchain& toolchain : store.toolchains) {
    if (toolchain.identifier == identifier)
      return &toolchain;
  }
  return nullptr;
}

Toolchain* find_toolchain_by_identifier(ToolchainsStore& store, const Identifier& identifier) {
  return const_cast<Toolchain*>(find_toolchain_by_identifier(std::as_const(store), identifier));
}

std::filesystem::path toolchains_root(const std::filesystem::path& install_dir) {
  return install_dir / "toolchains";
}

Result<std::filesystem::path> toolchain_dir(const std::filesystem::path& install_dir,
                                            const Toolchain& toolchain) {
  // Comes before the path is built, so a refused identifier yields an error and no path.
  QTRY(install::ensure_folder_name(toolchain.identifier));
  return toolchains_root(install_dir) / install::display_identifier(toolchain.identifier);
}

}  // namespace sdk

namespace remove {

// Removes every toolchain with this identifier and keeps the order of the rest; no match is not an
// error. `identifier` must not refer into `toolchains`, because elements are moved while the
// comparison still reads it. Pointers from the find functions may be invalid afterwards.
void retain_other_toolchains(std::vector<sdk::Toolchain>& toolchains, const sdk::Identifier& identifier) {
  std::erase_if(toolchains,
                [&](const sdk::Toolchain& toolchain) { return toolchain.identifier == identifier; });
}

}  // namespace remove
}  // namespace quendal
