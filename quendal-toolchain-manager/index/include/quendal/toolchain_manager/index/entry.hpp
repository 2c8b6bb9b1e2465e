// The entries of a toolchain index, in the two forms of its API versions, and how one element of the
// index document is read into an entry.
#pragma once

#include <cstdint>
#include <optional>
#include <quendal/common/error.hpp>
#include <quendal/common/json_reader/reader.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quendal::index {

struct ToolchainEntryV1 {
  std::string version;
  std::string name;    // the archive's file name
  std::string sha512;  // the archive's SHA-512 as hexadecimal text

  friend bool operator==(const ToolchainEntryV1&, const ToolchainEntryV1&) = default;
};

struct ToolchainIndexEntryV1 {
  std::string version;  // the SDK version
  std::vector<ToolchainEntryV1> toolchains;

  friend bool operator==(const ToolchainIndexEntryV1&, const ToolchainIndexEntryV1&) = default;
};

struct ToolchainEntryV2 {
  std::string version;
  std::string filename;  // the archive's file name
  std::string sha512;    // the archive's SHA-512 as hexadecimal text

  friend bool operator==(const ToolchainEntryV2&, const ToolchainEntryV2&) = default;
};

struct ToolchainIndexEntryV2 {
  std::string key;  // an SDK version or a toolchain bundle id
  ToolchainEntryV2 metadata;

  friend bool operator==(const ToolchainIndexEntryV2&, const ToolchainIndexEntryV2&) = default;
};

// One entry of the index, in document order.
using ToolchainIndexEntry = std::variant<ToolchainIndexEntryV1, ToolchainIndexEntryV2>;

// The form in which an element is read: its API version and the bodies of both versions that its keys
// fit, each absent when they do not.
struct ToolchainIndexEntryWrapper {
  std::uint8_t json_api_version = 0;
  std::optional<ToolchainIndexEntryV1> v1;
  std::optional<ToolchainIndexEntryV2> v2;
};

// The debug form: the type name and the fields in declared order, one line each.
std::string debug_wrapper(const ToolchainIndexEntryWrapper& wrapper);

// Reads one element of the index document from `reader`.
Result<ToolchainIndexEntryWrapper> deserialize_index_entry(json_reader::Reader& reader);

// The entry of the wrapper's API version, or "Failed to unwrap v1 toolchain for json_api_version 1. Input
// was {}", "Failed to unwrap v2 toolchain for json_api_version 2. Input was {}", "Unknown json api version"
// (the reader adds the position when it reads a document).
Result<ToolchainIndexEntry> entry_from_wrapper(ToolchainIndexEntryWrapper wrapper);

// The entries of the index document `text`: an array of elements, only white space after it; the error is
// the JSON reader's, with its position.
Result<std::vector<ToolchainIndexEntry>> parse_index(std::string_view text);

}  // namespace quendal::index
