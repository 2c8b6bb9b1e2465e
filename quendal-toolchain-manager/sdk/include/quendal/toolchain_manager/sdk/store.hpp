// The store: `toolchains.json` in the toolchains root, read and changed under its exclusive lock, rebuilt
// from the toolchain folders when missing or empty, and saved by atomic replacement.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <quendal/common/error.hpp>
#include <quendal/common/platform/file.hpp>
#include <quendal/toolchain_manager/sdk/toolchain.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quendal::sdk {

// The entry of schema 1 in `toolchains.json`, the one this program reads and writes.
struct V1Entry {
  std::vector<Toolchain> toolchains;
  std::optional<ToolchainSelection> default_toolchain;
};

// An entry of any other schema (or an unreadable one with a schema number), kept exactly as read.
struct OtherEntry {
  std::uint8_t schema = 0;
  nlohmann::json value;
};

// One element of the array in `toolchains.json`, told apart by shape: `V1Entry` first, else `OtherEntry`.
using ToolchainsFileEntry = std::variant<V1Entry, OtherEntry>;

// The open `toolchains.json` of a store opened for update, holding the file's exclusive lock.
struct LockedStoreFile {
  platform::File file;
  std::filesystem::path path;
};

// The store in memory. Move-only while it holds its file; the lock lasts until `save_store` consumes
// the store or the store is dropped.
struct ToolchainsStore {
  std::optional<ToolchainSelection> default_toolchain;
  std::vector<Toolchain> toolchains;          // in file order
  std::vector<nlohmann::json> other_entries;  // the `OtherEntry` values, in file order
  std::optional<LockedStoreFile> file;        // only in a store opened for update
};

// A snapshot of the store of `install_dir`, read under the lock, which is released before returning; an
// empty store when there is no toolchains root, a rebuild from the folders when there is no file.
Result<ToolchainsStore> read_store(const std::filesystem::path& install_dir);

// The store of `install_dir` holding its locked file (root and empty file created when missing).
Result<ToolchainsStore> open_store_for_update(const std::filesystem::path& install_dir);

// Opens the existing `file`, waits for its exclusive lock and reads it by the store's reading rules; an
// empty file is rebuilt from the folders in `root`. The store holds the locked file.
Result<ToolchainsStore> lock_and_parse_store(const std::filesystem::path& root,
                                             const std::filesystem::path& file);

// Reads the entries of the text of a `toolchains.json` that is neither empty nor invalid UTF-8 into
// `store` by the store's reading rules (the toolchains of every V1 entry in order, the last V1 entry's
// default, the other entries kept), as `lock_and_parse_store` does with the file's content. The error is
// under "Failed to parse toolchains.json".
Result<> parse_store_text(std::string_view text, ToolchainsStore& store);

// Closes the file of `store`, which releases its lock: the store is a snapshot from then on, and what was
// changed in it is forgotten unsaved.
void release_store(ToolchainsStore& store);

// Writes `store` (opened for update) in the store's written form by replacing the file atomically while
// still holding the lock, then closes the file, on success and failure alike.
Result<> save_store(ToolchainsStore&& store);

// The written form of a store: the `other_entries` then the V1 entry, pretty with two-space indent, keys
// in byte order, no final line feed. Errors: "Failed to convert to json: {}" for a text that JSON cannot
// carry.
Result<std::string> store_file_text(const ToolchainsStore& store);

// The error of a failed write of `entries` to the store file, caused by `cause`.
Error context_store_write(const Error& cause, const nlohmann::json& entries);

// Reads a V1 entry: an object with "schema" equal to 1, "toolchains" and an optional "default_toolchain".
Result<V1Entry> deserialize_v1_entry(const nlohmann::json& value);
// Reads an entry of another schema: an object with an integer "schema" from 0 to 255; `value` is kept.
Result<OtherEntry> deserialize_other_entry(const nlohmann::json& value);

// The V1 entry's object: "default_toolchain" (null or the identifier's object), "schema" 1, "toolchains".
nlohmann::json serialize_store_entry(const std::optional<ToolchainSelection>& default_toolchain,
                                     const std::vector<Toolchain>& toolchains);

// The first toolchain of `store` that serves exactly `version`, or null.
const Toolchain* find_toolchain_by_version(const ToolchainsStore& store, std::string_view version);
Toolchain* find_toolchain_by_version(ToolchainsStore& store, std::string_view version);

// The first toolchain of `store` whose identifier equals `identifier`, or null.
const Toolchain* find_toolchain_by_identifier(const ToolchainsStore& store, const Identifier& identifier);
Toolchain* find_toolchain_by_identifier(ToolchainsStore& store, const Identifier& identifier);

}  // namespace quendal::sdk
