// Reading the elements of an index document into entries, and the entries' debug forms.
#include <algorithm>
#include <array>
#include <quendal/common/debug_text.hpp>
#include <quendal/common/json_reader/messages.hpp>
#include <quendal/common/json_reader/records.hpp>
#include <quendal/toolchain_manager/index/entry.hpp>
#include <utility>

namespace quendal::index {
namespace {

using json_reader::Field;
using json_reader::HeldEntry;
using json_reader::Reader;
using json_reader::StructShape;

constexpr std::string_view kApiVersionKey = "json_api_version";

// A value as its debug form shows it: a scalar's text, a record with named fields, a list, or a value
// wrapped in a variant's name (`Some(...)`, `V1(...)`).
struct DebugNode {
  enum class Shape { Scalar, Record, List, Wrapped };

  Shape shape = Shape::Scalar;
  std::string head;                     // the scalar's text, the record's type name or the variant's name
  std::vector<std::string_view> names;  // the record's field names
  std::vector<DebugNode> items;  // the record's field values, the list's elements, or the one wrapped value

  static DebugNode scalar(std::string text) { return {Shape::Scalar, std::move(text), {}, {}}; }
  static DebugNode text(std::string_view value) { return scalar(debug_text::quoted(value)); }
  static DebugNode record(std::string name, std::vector<std::string_view> names,
                          std::vector<DebugNode> values) {
    return {Shape::Record, std::move(name), std::move(names), std::move(values)};
  }
  static DebugNode list(std::vector<DebugNode> items) { return {Shape::List, {}, {}, std::move(items)}; }
  static DebugNode wrapped(std::string name, DebugNode value) {
    std::vector<DebugNode> items;
    items.push_back(std::move(value));
    return {Shape::Wrapped, std::move(name), {}, std::move(items)};
  }
};

// Indents every line of `text` after its first by four blanks, for a value nested one level deeper.
std::string nested(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out += c;
    if (c == '\n')
      out += "    ";
  }
  return out;
}

// The debug form of `node`, one line per field or element, nested values indented.
std::string render(const DebugNode& node) {
  std::string out;
  switch (node.shape) {
    case DebugNode::Shape::Scalar:
      return node.head;
    case DebugNode::Shape::Record:
      out = node.head;
      if (node.names.empty())
        return out;
      out += " {\n";
      for (std::size_t i = 0; i < node.names.size(); ++i)
        out += fmt::format("    {}: {},\n", node.names[i], nested(render(node.items[i])));
      out += "}";
      return out;
    case DebugNode::Shape::List:
      if (node.items.empty())
        return "[]";
      out = "[\n";
      for (const DebugNode& item : node.items)
        out += fmt::format("    {},\n", nested(render(item)));
      out += "]";
      return out;
    case DebugNode::Shape::Wrapped:
      return fmt::format("{}(\n    {},\n)", node.head, nested(render(node.items.front())));
  }
  return out;
}

DebugNode node_of(const ToolchainEntryV1& entry) {
  return DebugNode::record(
      "ToolchainEntryV1", {"version", "name", "sha512"},
      {DebugNode::text(entry.version), DebugNode::text(entry.name), DebugNode::text(entry.sha512)});
}

DebugNode node_of(const ToolchainIndexEntryV1& entry) {
  std::vector<DebugNode> toolchains;
  toolchains.reserve(entry.toolchains.size());
  for (const ToolchainEntryV1& toolchain : entry.toolchains)
    toolchains.push_back(node_of(toolchain));
  return DebugNode::record("ToolchainIndexEntryV1", {"version", "toolchains"},
                           {DebugNode::text(entry.version), DebugNode::list(std::move(toolchains))});
}

DebugNode node_of(const ToolchainEntryV2& entry) {
  return DebugNode::record(
      "ToolchainEntryV2", {"version", "filename", "sha512"},
      {DebugNode::text(entry.version), DebugNode::text(entry.filename), DebugNode::text(entry.sha512)});
}

DebugNode node_of(const ToolchainIndexEntryV2& entry) {
  return DebugNode::record("ToolchainIndexEntryV2", {"key", "metadata"},
                           {DebugNode::text(entry.key), node_of(entry.metadata)});
}

template <class T>
DebugNode optional_node(const std::optional<T>& value) {
  if (!value)
    return DebugNode::scalar("None");
  return DebugNode::wrapped("Some", node_of(*value));
}

constexpr std::array kToolchainEntryV1Fields{Field{"version"}, Field{"name"}, Field{"sha512"}};
constexpr StructShape kToolchainEntryV1Shape{"struct ToolchainEntryV1", kToolchainEntryV1Fields};
constexpr std::array kIndexEntryV1Fields{Field{"version"}, Field{"toolchains"}};
constexpr StructShape kIndexEntryV1Shape{"struct ToolchainIndexEntryV1", kIndexEntryV1Fields};
constexpr std::array kToolchainEntryV2Fields{Field{"version"}, Field{"filename"}, Field{"sha512"}};
constexpr StructShape kToolchainEntryV2Shape{"struct ToolchainEntryV2", kToolchainEntryV2Fields};
constexpr std::array kIndexEntryV2Fields{Field{"key"}, Field{"metadata"}};
constexpr StructShape kIndexEntryV2Shape{"struct ToolchainIndexEntryV2", kIndexEntryV2Fields};

Result<ToolchainEntryV1> read_toolchain_entry_v1(Reader& reader) {
  ToolchainEntryV1 entry;
  const std::array<std::string*, 3> targets{&entry.version, &entry.name, &entry.sha512};
  const auto read_field = [&](Reader& r, std::size_t field) -> Result<> {
    *targets.at(field) = QTRY(r.read_string());
    return {};
  };
  QTRY(json_reader::read_struct(reader, kToolchainEntryV1Shape, read_field));
  return entry;
}

Result<ToolchainEntryV2> read_toolchain_entry_v2(Reader& reader) {
  ToolchainEntryV2 entry;
  const std::array<std::string*, 3> targets{&entry.version, &entry.filename, &entry.sha512};
  const auto read_field = [&](Reader& r, std::size_t field) -> Result<> {
    *targets.at(field) = QTRY(r.read_string());
    return {};
  };
  QTRY(json_reader::read_struct(reader, kToolchainEntryV2Shape, read_field));
  return entry;
}

Result<std::vector<ToolchainEntryV1>> read_toolchains(Reader& reader) {
  std::vector<ToolchainEntryV1> toolchains;
  QTRY(reader.begin_array("a sequence"));
  while (QTRY(reader.next_element()))
    toolchains.push_back(QTRY(read_toolchain_entry_v1(reader)));
  return toolchains;
}

// Whether `held` has a key for every field of `shape`. Every element is tried as both bodies, and one of
// them lacks a key: not reading it spares the message of its failure, which nobody sees.
bool has_every_field(std::span<const HeldEntry> held, const StructShape& shape) {
  return std::all_of(shape.fields.begin(), shape.fields.end(), [&](const Field& field) {
    return std::any_of(held.begin(), held.end(),
                       [&](const HeldEntry& entry) { return entry.key == field.name; });
  });
}

// The version 1 body of the held entries, or nothing when they do not make one.
std::optional<ToolchainIndexEntryV1> body_v1(const Reader& reader, std::span<const HeldEntry> held) {
  if (!has_every_field(held, kIndexEntryV1Shape))
    return std::nullopt;
  ToolchainIndexEntryV1 body;
  const auto read_field = [&](Reader& r, std::size_t field) -> Result<> {
    if (field == 0)
      body.version = QTRY(r.read_string());
    else
      body.toolchains = QTRY(read_toolchains(r));
    return {};
  };
  if (!json_reader::read_struct_entries(reader, held, kIndexEntryV1Shape, read_field))
    return std::nullopt;
  return body;
}

// The version 2 body of the held entries, or nothing when they do not make one.
std::optional<ToolchainIndexEntryV2> body_v2(const Reader& reader, std::span<const HeldEntry> held) {
  if (!has_every_field(held, kIndexEntryV2Shape))
    return std::nullopt;
  ToolchainIndexEntryV2 body;
  const auto read_field = [&](Reader& r, std::size_t field) -> Result<> {
    if (field == 0)
      body.key = QTRY(r.read_string());
    else
      body.metadata = QTRY(read_toolchain_entry_v2(r));
    return {};
  };
  if (!json_reader::read_struct_entries(reader, held, kIndexEntryV2Shape, read_field))
    return std::nullopt;
  return body;
}

}  // namespace

std::string debug_wrapper(const ToolchainIndexEntryWrapper& wrapper) {
  const DebugNode node = DebugNode::record("ToolchainIndexEntryWrapper", {"json_api_version", "v1", "v2"},
                                           {DebugNode::scalar(std::to_string(wrapper.json_api_version)),
                                            optional_node(wrapper.v1), optional_node(wrapper.v2)});
  return render(node);
}

Result<ToolchainIndexEntryWrapper> deserialize_index_entry(Reader& reader) {
  constexpr std::string_view kExpecting = "struct ToolchainIndexEntryWrapper";
  if (QTRY(reader.peek_kind()) != json_reader::Kind::Object)
    return fail(reader.invalid_type(kExpecting));
  QTRY(reader.begin_object(kExpecting));
  std::optional<std::uint8_t> api_version;
  std::vector<HeldEntry> held;
  while (true) {
    std::optional<std::string> key = QTRY(reader.next_key());
    if (!key)
      break;
    if (*key == kApiVersionKey) {
      if (api_version)
        return fail(reader.error(json_reader::duplicate_field_message(kApiVersionKey)));
      api_version = QTRY(reader.read_u8());
      continue;
    }
    const json_reader::Mark key_end = reader.mark();
    const json_reader::RawValue value = QTRY(reader.capture_value());
    held.push_back({std::move(*key), key_end, value});
  }
  if (!api_version)
    return fail(reader.error(json_reader::missing_field_message(kApiVersionKey)));
  // Both bodies are tried whatever the version says; why one does not fit is not reported.
  return ToolchainIndexEntryWrapper{*api_version, body_v1(reader, held), body_v2(reader, held)};
}

Result<ToolchainIndexEntry> entry_from_wrapper(ToolchainIndexEntryWrapper wrapper) {
  switch (wrapper.json_api_version) {
    case 1:
      if (wrapper.v1)
        return ToolchainIndexEntry(std::move(*wrapper.v1));
      return failf("Failed to unwrap v1 toolchain for json_api_version 1. Input was {}",
                   debug_wrapper(wrapper));
    case 2:
      if (wrapper.v2)
        return ToolchainIndexEntry(std::move(*wrapper.v2));
      return failf("Failed to unwrap v2 toolchain for json_api_version 2. Input was {}",
                   debug_wrapper(wrapper));
    default:
      return fail("Unknown json api version");
  }
}

Result<std::vector<ToolchainIndexEntry>> parse_index(std::string_view text) {
  return json_reader::read_document(text, [](Reader& reader) -> Result<std::vector<ToolchainIndexEntry>> {
    std::vector<ToolchainIndexEntry> entries;
    QTRY(reader.begin_array("a sequence"));
    while (QTRY(reader.next_element())) {
      Result<ToolchainIndexEntry> entry = entry_from_wrapper(QTRY(deserialize_index_entry(reader)));
      // One bad element makes the whole document unreadable, at the place just past it.
      if (!entry)
        return fail(reader.error(entry.error().message()));
      entries.push_back(std::move(*entry));
    }
    return entries;
  });
}

}  // namespace quendal::index
