// The toolchain index of a run: fetched from its URL (a `file` URL or HTTP(S)), kept in a cache file per
// URL, taken from that cache when fetching or parsing fails, and looked up by identifier.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <quendal/common/error.hpp>
#include <quendal/common/output.hpp>
#include <quendal/common/url.hpp>
#include <quendal/toolchain_manager/config/config.hpp>
#include <quendal/toolchain_manager/identifiers/identifiers.hpp>
#include <quendal/toolchain_manager/index/entry.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quendal::index {

inline constexpr std::string_view kLogTarget = "quendal_toolchain_manager::index";

struct ToolchainIndex {
  url::Url index_url;  // fetched, or whose cache file was read; archive URLs are resolved against it
  std::vector<ToolchainIndexEntry> entries;  // in document order
};

// What an entry's archive is downloaded from and compared with.
struct ArchiveRecord {
  std::string filename;
  std::string sha512;

  friend bool operator==(const ArchiveRecord&, const ArchiveRecord&) = default;
};

// The index of `configuration.toolchain_index` (the built-in default when absent), fetched and cached; the
// cached copy, with a warning through `output`, when fetching or parsing fails.
Result<ToolchainIndex> fetch_index(const config::Config& configuration, const output::Output& output);

// The index in the cache file of `index_url`, read under the file's exclusive lock.
Result<ToolchainIndex> read_cached_index(url::Url index_url);

// Replaces the cache file of `index_url` with `text` atomically, under the exclusive lock of the file it
// replaces (when there is one), so that no reader ever sees a partly written cache file and a failed
// write leaves the old one whole. Errors: "Failed to create locked file" (the lock), "Failed to write
// data to cache" (the replacement), or those of `index_cache_path`.
Result<> write_cached_index(const url::Url& index_url, std::string_view text);

// The cache file of `index_url` ("{host}-{hex}" or "{hex}" in the tool's "toolchain-index" cache folder,
// which is created).
Result<std::filesystem::path> index_cache_path(const url::Url& index_url);

// The lower-case hexadecimal text of the first 10 bytes of `digest`: 20 characters.
std::string hex_digest_prefix(std::span<const std::uint8_t> digest);

// The first entry of `index` for `identifier`, or "No toolchain available for TVX version {}"; a `V2` key
// that is no identifier before the match fails with the identifier parse error.
Result<const ToolchainIndexEntry*> find_entry(const ToolchainIndex& index,
                                              const identifiers::Identifier& identifier);

// The archive record of `entry`: the `metadata` of a `V2` entry, the element of greatest `version` (byte
// order, the later of equals) of a `V1` entry; none for a `V1` entry without toolchains.
std::optional<ArchiveRecord> max_version_entry(const ToolchainIndexEntry& entry);

// The error of an entry that `max_version_entry` finds no archive record in.
inline constexpr std::string_view kNoArchiveRecord = "No filename found for TVX entry in toolchain index";

}  // namespace quendal::index
