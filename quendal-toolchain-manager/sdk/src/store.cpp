// The store file `toolchains.json`: reading and opening under its lock, the reading rules, and saving by
// atomic replacement.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <quendal/common/json_reader/messages.hpp>
#include <quendal/common/json_reader/reader.hpp>
#include <quendal/common/json_reader/records.hpp>
#include <quendal/common/log.hpp>
#include <quendal/common/platform/file.hpp>
#include <quendal/common/platform/fs.hpp>
#include <quendal/common/utf8.hpp>
#include <quendal/toolchain_manager/locked_file/locked_file.hpp>
#include <quendal/toolchain_manager/sdk/folders.hpp>
#include <quendal/toolchain_manager/sdk/layout.hpp>
#include <quendal/toolchain_manager/sdk/store.hpp>
#include <utility>
#include <variant>

#include "json.hpp"

namespace quendal::sdk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using json_reader::describe_value;
using json_reader::invalid_type_message;

constexpr std::string_view kNoVariant = "data did not match any variant of untagged enum ToolchainsFileEntry";
constexpr std::uint8_t kSchemaV1 = 1;

// The integer `value` as a schema number (0 to 255), else the reader's error.
Result<std::uint8_t> schema_number(const json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > 255)
      return fail(json_reader::invalid_value_message(json_reader::describe_integer(number), "u8"));
    return static_cast<std::uint8_t>(number);
  }
  if (value.is_number_integer())
    return fail(
        json_reader::invalid_value_message(json_reader::describe_integer(value.get<std::int64_t>()), "u8"));
  return fail(invalid_type_message(describe_value(value), "u8"));
}

// Whether the file system can give the metadata of `path` (following links).
bool has_metadata(const fs::path& path) {
  const Result<platform::EntryKind> kind = platform::entry_kind_at(path, platform::Links::Follow);
  return kind && *kind != platform::EntryKind::None;
}

// Reads one array element: a V1 entry, else an entry of another schema, else an error.
Result<ToolchainsFileEntry> deserialize_file_entry(const json& value) {
  if (auto v1 = deserialize_v1_entry(value))
    return ToolchainsFileEntry(std::move(*v1));
  if (auto other = deserialize_other_entry(value))
    return ToolchainsFileEntry(std::move(*other));
  const Result<std::string> compact = detail::write_json(value, json_text::Style::Compact);
  return fail(Error(std::string(kNoVariant))
                  .context(fmt::format("Failed to parse {}", detail::excerpt(compact.value_or("")))));
}

// An identifier in the form that this program writes: an object of one key, "tvx_version" or
// "bundle_id", holding a string.
Result<Identifier> read_plain_identifier(json_reader::Reader& reader) {
  QTRY(reader.begin_object("map"));
  const std::optional<std::string> key = QTRY(reader.next_key());
  const std::optional<identifiers::IdentifierKind> kind =
      key ? identifiers::identifier_kind_of_key(*key) : std::nullopt;
  if (!kind)
    return fail("not the written form");
  Identifier identifier{*kind, QTRY(reader.read_string())};
  if (QTRY(reader.next_key()))
    return fail("not the written form");
  return identifier;
}

// A toolchain record in the form that this program writes: an object of "identifier" and
// "tvx_versions" (a list of strings), each once.
Result<Toolchain> read_plain_toolchain(json_reader::Reader& reader) {
  QTRY(reader.begin_object("map"));
  std::optional<Identifier> identifier;
  std::optional<std::vector<std::string>> versions;
  while (const std::optional<std::string> key = QTRY(reader.next_key())) {
    if (*key == "identifier" && !identifier) {
      identifier = QTRY(read_plain_identifier(reader));
    } else if (*key == "tvx_versions" && !versions) {
      versions.emplace();
      QTRY(reader.begin_array("a sequence"));
      while (QTRY(reader.next_element()))
        versions->push_back(QTRY(reader.read_string()));
    } else {
      return fail("not the written form");
    }
  }
  if (!identifier || !versions)
    return fail("not the written form");
  return Toolchain{std::move(*identifier), std::move(*versions)};
}

// A V1 entry in the form that this program writes, read straight from the text: an object of "schema"
// 1, "toolchains" and "default_toolchain" (null or an identifier), each at most once, with no other key,
// whose records are in the written form too. Anything else fails, and the entry is then read by the
// general rules instead; whatever this reads, they read the same, so that a store of many toolchains
// need not become a tree of JSON values first.
Result<V1Entry> read_plain_v1_entry(json_reader::Reader& reader) {
  QTRY(reader.begin_object("map"));
  V1Entry entry;
  bool schema = false;
  bool toolchains = false;
  bool default_toolchain = false;
  while (const std::optional<std::string> key = QTRY(reader.next_key())) {
    if (*key == "schema" && !schema) {
      schema = true;
      if (QTRY(reader.read_u8()) != kSchemaV1)
        return fail("not the written form");
    } else if (*key == "toolchains" && !toolchains) {
      toolchains = true;
      QTRY(reader.begin_array("a sequence"));
      while (QTRY(reader.next_element()))
        entry.toolchains.push_back(QTRY(read_plain_toolchain(reader)));
    } else if (*key == "default_toolchain" && !default_toolchain) {
      default_toolchain = true;
      if (!QTRY(reader.take_null()))
        entry.default_toolchain = ToolchainSelection{QTRY(read_plain_identifier(reader))};
    } else {
      return fail("not the written form");
    }
  }
  if (!schema || !toolchains)
    return fail("not the written form");
  return entry;
}

// An element of the store's array: a V1 entry read in its written form, or a JSON value for the general
// rules.
using StoreElement = std::variant<V1Entry, json>;

// The elements of the array that the reader is at. Each is checked whole before any is read by the
// general rules, so that a syntax error anywhere is the array's error.
Result<std::vector<StoreElement>> read_store_elements(json_reader::Reader& reader) {
  QTRY(reader.begin_array("a sequence"));
  std::vector<StoreElement> elements;
  while (QTRY(reader.next_element())) {
    const json_reader::Reader start = reader;
    if (Result<V1Entry> plain = read_plain_v1_entry(reader)) {
      elements.emplace_back(std::move(*plain));
      continue;
    }
    reader = start;
    elements.emplace_back(QTRY(reader.read_value()));
  }
  return elements;
}

// Steps of the reading rules after the text is known not to be empty; errors are not yet wrapped in the
// file name.
Result<> parse_entries(std::string_view text, ToolchainsStore& store) {
  // One JSON array, in which a key given twice keeps its last value; only spaces, tabs, carriage returns
  // and line feeds may follow it. The error is the strict reader's message with its place.
  auto parsed = json_reader::read_document(text, read_store_elements);
  if (!parsed)
    return fail(std::move(parsed).error().context(
        fmt::format("Failed to parse file content as json list. Raw content: {}", detail::excerpt(text))));
  for (StoreElement& element : *parsed) {
    ToolchainsFileEntry entry = std::holds_alternative<V1Entry>(element)
                                    ? ToolchainsFileEntry(std::move(std::get<V1Entry>(element)))
                                    : QTRY(deserialize_file_entry(std::get<json>(element)));
    if (auto* v1 = std::get_if<V1Entry>(&entry)) {
      if (store.toolchains.empty())
        store.toolchains = std::move(v1->toolchains);
      else
        std::move(v1->toolchains.begin(), v1->toolchains.end(), std::back_inserter(store.toolchains));
      // The last V1 entry decides, also when it has no default.
      store.default_toolchain = std::move(v1->default_toolchain);
    } else {
      auto& other = std::get<OtherEntry>(entry);
      log::debug(kLogTarget, "Skipping index with schema: {}", other.schema);
      store.other_entries.push_back(std::move(other.value));
    }
  }
  return {};
}

// The array written to the file: the other entries as read, then the V1 entry.
json entries_of(const ToolchainsStore& store) {
  json entries = json::array();
  for (const json& other : store.other_entries)
    entries.push_back(other);
  entries.push_back(serialize_store_entry(store.default_toolchain, store.toolchains));
  return entries;
}

// A multi-line rendering of the V1 entry for the conversion error.
std::string debug_v1_entry(const std::optional<ToolchainSelection>& default_toolchain,
                           const std::vector<Toolchain>& toolchains) {
  std::string out = "V1 {\n    schema: 1,\n    toolchains: [\n";
  for (const Toolchain& toolchain : toolchains)
    out += fmt::format("        {},\n", debug_toolchain(toolchain));
  out += "    ],\n    default_toolchain: ";
  out +=
      default_toolchain ? fmt::format("Some({})", identifiers::debug_selection(*default_toolchain)) : "None";
  out += ",\n}";
  return out;
}

}  // namespace

Result<ToolchainsStore> read_store(const fs::path& install_dir) {
  const fs::path root = toolchains_root(install_dir);
  if (!has_metadata(root)) {
    log::trace(kLogTarget, "Root directory {} not found, assuming no toolchains are installed",
               root.string());
    return ToolchainsStore{};
  }
  const fs::path file = root / kStoreFileName;
  log::info(kLogTarget, "Retrieving toolchains from file {}", file.string());
  if (!has_metadata(file)) {
    log::trace(kLogTarget, "File {} not found, reading directory", file.string());
    ToolchainsStore store;
    store.toolchains = QTRY(scan_install_dir(root));
    return store;
  }
  ToolchainsStore store = QTRY(lock_and_parse_store(root, file));
  release_store(store);
  return store;
}

void release_store(ToolchainsStore& store) {
  store.file.reset();
}

Result<ToolchainsStore> open_store_for_update(const fs::path& install_dir) {
  const fs::path root = toolchains_root(install_dir);
  if (!has_metadata(root)) {
    QTRY(with_context(platform::create_directories(root),
                      [&] { return fmt::format("Failed to create root directory: {}", root.string()); }));
  }
  const fs::path file = root / kStoreFileName;
  log::info(kLogTarget, "Retrieving toolchains from file {}", file.string());
  if (!has_metadata(file)) {
    log::trace(kLogTarget, "Creating toolchains file");
    // Never truncated here: another run may have made and filled the file since the look, and only the
    // holder of the lock may change it.
    auto created =
        platform::File::open(file, platform::Access::ReadWrite, platform::Creation::CreateIfMissing);
    if (!created)
      return fail(
          std::move(created).error().context(fmt::format("Failed to create file at {}", file.string())));
  }
  return lock_and_parse_store(root, file);
}

Result<ToolchainsStore> lock_and_parse_store(const fs::path& root, const fs::path& file) {
  log::trace(kLogTarget, "Opening and locking file: {}", file.string());
  auto locked = locked_file::open_locked_existing(file);
  if (!locked)
    return fail(locked_file::to_error(locked.error())
                    .context(fmt::format("Failed to open & lock {}", kStoreFileName)));
  ToolchainsStore store;
  store.file = LockedStoreFile{std::move(*locked), file};

  auto text = store.file->file.read_to_end();
  if (text && !utf8::is_valid(*text))
    text = fail("stream did not contain valid UTF-8", ErrorKind::InvalidData);
  if (!text)
    return fail(std::move(text).error().context("Failed to read file content to string"));

  if (text->empty()) {
    log::info(kLogTarget, "File {} empty, reading directory {}", file.string(), root.string());
    store.toolchains = QTRY(scan_install_dir(root));
    return store;
  }
  QTRY(parse_store_text(*text, store));
  return store;
}

Result<> parse_store_text(std::string_view text, ToolchainsStore& store) {
  if (auto parsed = parse_entries(text, store); !parsed)
    return fail(std::move(parsed).error().context(fmt::format("Failed to parse {}", kStoreFileName)));
  return {};
}

Result<std::string> store_file_text(const ToolchainsStore& store) {
  const json entries = entries_of(store);
  // Building the value cannot fail; writing it can, for a text that is not valid UTF-8.
  if (auto checked = detail::write_json(entries.back(), json_text::Style::Compact); !checked)
    return fail(std::move(checked).error().context(
        "Failed to convert to json: " + debug_v1_entry(store.default_toolchain, store.toolchains)));
  auto text = detail::write_json(entries, json_text::Style::Pretty);
  if (!text)
    return fail(context_store_write(text.error(), entries));
  return text;
}

Error context_store_write(const Error& cause, const json& entries) {
  // A diagnostic only, so a store that cannot be written as text at all shows as "[...]", and a large
  // one by its beginning.
  const std::string rendering = detail::write_json(entries, json_text::Style::Pretty).value_or("[...]");
  return cause.context(
      fmt::format("Failed to write json object to {}: {}", kStoreFileName, detail::excerpt(rendering)));
}

Result<> save_store(ToolchainsStore&& store) {
  ToolchainsStore consumed = std::move(store);
  if (!consumed.file)
    return fail("internal error: the toolchains store was not opened for update");
  const std::string text = QTRY(store_file_text(consumed));
  // The new content goes to a new file that replaces the old one by rename while the lock on the old one
  // is still held: a crash or a full disk leaves the old file whole, and a run waiting for the lock
  // finds the replaced file and opens the new one. The file is closed when `consumed` goes.
  if (auto replaced = platform::atomic_replace_file(consumed.file->path, text); !replaced)
    return fail(context_store_write(replaced.error(), entries_of(consumed)));
  return {};
}

Result<V1Entry> deserialize_v1_entry(const json& value) {
  if (!value.is_object())
    return fail(invalid_type_message(describe_value(value), "struct V1"));
  const json* schema_value = QTRY(detail::required_member(value, "schema"));
  const std::uint8_t schema = QTRY(schema_number(*schema_value));
  if (schema != kSchemaV1)
    return failf("invalid schema version: {}", schema);
  const json* toolchains = QTRY(detail::required_member(value, "toolchains"));
  V1Entry entry;
  entry.toolchains = QTRY(deserialize_toolchains(*toolchains));
  if (const auto found = value.find("default_toolchain"); found != value.end())
    entry.default_toolchain = QTRY(identifiers::selection_from_json(*found));
  return entry;
}

Result<OtherEntry> deserialize_other_entry(const json& value) {
  if (!value.is_object())
    return fail(invalid_type_message(describe_value(value), "struct Other"));
  const json* schema_value = QTRY(detail::required_member(value, "schema"));
  const std::uint8_t schema = QTRY(schema_number(*schema_value));
  return OtherEntry{schema, value};
}

json serialize_store_entry(const std::optional<ToolchainSelection>& default_toolchain,
                           const std::vector<Toolchain>& toolchains) {
  json toolchain_values = json::array();
  for (const Toolchain& toolchain : toolchains)
    toolchain_values.push_back(serialize_toolchain(toolchain));
  json object = json::object();
  object["default_toolchain"] = identifiers::selection_to_json(default_toolchain);
  object["schema"] = kSchemaV1;
  object["toolchains"] = std::move(toolchain_values);
  return object;
}

const Toolchain* find_toolchain_by_version(const ToolchainsStore& store, std::string_view version) {
  for (const Toolchain& toolchain : store.toolchains) {
    if (std::find(toolchain.tvx_versions.begin(), toolchain.tvx_versions.end(), version) !=
        toolchain.tvx_versions.end())
      return &toolchain;
  }
  return nullptr;
}

Toolchain* find_toolchain_by_version(ToolchainsStore& store, std::string_view version) {
  return const_cast<Toolchain*>(find_toolchain_by_version(std::as_const(store), version));
}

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

}  // namespace quendal::sdk
