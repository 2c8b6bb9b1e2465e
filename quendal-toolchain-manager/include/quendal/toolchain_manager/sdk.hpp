// The toolchain store: `toolchains.json` beside the installed toolchain folders, read and changed under
// its exclusive lock, rebuilt from the folders when missing or empty, and the list of installed toolchains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <quendal/common/error.hpp>
#include <quendal/common/platform/file.hpp>
#include <quendal/common/style.hpp>
#include <quendal/metadata/environment.hpp>
#include <quendal/toolchain_manager/identifier.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quendal::sdk {

inline constexpr std::string_view kLogTarget = "quendal_toolchain_manager::sdk";
// The store file's name, which the store's error messages show instead of its path.
inline constexpr std::string_view kStoreFileName = "toolchains.json";

// One installed toolchain: its identifier and the SDK versions it serves.
struct Toolchain {
  Identifier identifier;
  std::vector<std::string> tvx_versions;

  friend bool operator==(const Toolchain&, const Toolchain&) = default;
};

// Toolchain { identifier: TvxVersion("v2.5.0"), tvx_versions: ["v2.5.0"] }.
std::string debug_toolchain(const Toolchain& toolchain);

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

// The part of a toolchain's `.manager-version` that the rebuild reads.
struct VersionReduced {
  std::string name;
  std::string version;
};

// One row of the list by version.
struct VersionPath {
  std::string tvx_version;
  std::filesystem::path path;
};

// The list of installed toolchains as the `list` command shows it.
struct ByToolchain {
  std::optional<ToolchainSelection> default_toolchain;
  std::vector<Toolchain> toolchains;
};
struct ByVersion {
  std::optional<ToolchainSelection> default_toolchain;
  std::vector<VersionPath> entries;
};
using ToolchainList = std::variant<ByToolchain, ByVersion>;

// A toolchain's environment with the folder it was read from.
struct ToolchainEnvironment {
  metadata::Environment environment;
  std::filesystem::path toolchain_dir;
};

// --- Layout ---

// `install_dir` joined with "toolchains": the toolchains root.
std::filesystem::path toolchains_root(const std::filesystem::path& install_dir);

// The folder of `toolchain`: the toolchains root joined with the identifier's text. An identifier that
// is not one plain path component is refused (`install::ensure_folder_name`), so nothing outside the
// toolchains root is ever named.
Result<std::filesystem::path> toolchain_dir(const std::filesystem::path& install_dir,
                                            const Toolchain& toolchain);

// --- The store file ---

// A snapshot of the store of `install_dir`, read under the lock, which is released before returning; an
// empty store when there is no toolchains root, a rebuild from the folders when there is no file.
Result<ToolchainsStore> read_store(const std::filesystem::path& install_dir);

// The store of `install_dir` holding its locked file (root and empty file created when missing).
Result<ToolchainsStore> open_store_for_update(const std::filesystem::path& install_dir);

// Opens the existing `file`, waits for its exclusive lock and reads it by the store's reading rules; an
// empty file is rebuilt from the folders in `root`. The store holds the locked file.
Result<ToolchainsStore> lock_and_parse_store(const std::filesystem::path& root,
                                             const std::filesystem::path& file);

// Writes `store` (opened for update) in the store's written form by replacing the file atomically while
// still holding the lock, then closes the file, on success and failure alike.
Result<> save_store(ToolchainsStore&& store);

// The written form of a store: the `other_entries` then the V1 entry, pretty with two-space indent, keys
// in byte order, no final line feed. Errors: "Failed to convert to json: {}" for a text that JSON cannot
// carry.
Result<std::string> store_file_text(const ToolchainsStore& store);

// The error of a failed write of `entries` to the store file, caused by `cause`.
Error context_store_write(const Error& cause, const nlohmann::json& entries);

// --- Records ---

// Reads a V1 entry: an object with "schema" equal to 1, "toolchains" and an optional "default_toolchain".
Result<V1Entry> deserialize_v1_entry(const nlohmann::json& value);
// Reads an entry of another schema: an object with an integer "schema" from 0 to 255; `value` is kept.
Result<OtherEntry> deserialize_other_entry(const nlohmann::json& value);
// Reads a toolchain record: an object with "identifier" and "tvx_versions", or an array of the two.
Result<Toolchain> deserialize_toolchain(const nlohmann::json& value);
// Reads an array of toolchain records.
Result<std::vector<Toolchain>> deserialize_toolchains(const nlohmann::json& value);
// Reads an object with the texts "name" and "version" (other keys skipped), or an array of the two.
Result<VersionReduced> deserialize_version_reduced(const nlohmann::json& value);

// The V1 entry's object: "default_toolchain" (null or the identifier's object), "schema" 1, "toolchains".
nlohmann::json serialize_store_entry(const std::optional<ToolchainSelection>& default_toolchain,
                                     const std::vector<Toolchain>& toolchains);
// {"identifier": {...}, "tvx_versions": [...]}.
nlohmann::json serialize_toolchain(const Toolchain& toolchain);
// {"path": ..., "tvx_version": ...}; a path that is not valid UTF-8 gives "path contains invalid UTF-8
// characters".
Result<nlohmann::json> serialize_version_path(const VersionPath& row);

// --- The rebuild from the folders ---

// The toolchains read from the folders of `root`, in listing order; a missing root gives none.
Result<std::vector<Toolchain>> scan_install_dir(const std::filesystem::path& root);

// The next toolchain read from an entry of `listing` (entries that cannot be read are logged and
// passed over), or none at the end.
std::optional<Toolchain> read_toolchain_entries(std::filesystem::directory_iterator& listing);

// The toolchain installed in `folder`, from its `manifest.json`; its `.manager-version` is only logged.
Result<Toolchain> read_installed_toolchain(const std::filesystem::path& folder);

// Parses the text of a `.manager-version` file; the error is the JSON reader's.
Result<VersionReduced> parse_version_reduced(std::string_view text);

// The `environment.json` of the toolchain in `folder`, with a copy of `folder`.
Result<ToolchainEnvironment> read_toolchain_environment(const std::filesystem::path& folder);

// --- Record operations ---

// A toolchain named `identifier` that serves only `version`.
Toolchain new_toolchain(Identifier identifier, std::string version);

// Adds `version` to `toolchain` and sorts its versions by bytes; gives the new number of versions, or
// "Version already there" (and no change) when it is there already.
Result<std::size_t> add_version(Toolchain& toolchain, std::string version);

// The first toolchain of `store` that serves exactly `version`, or null.
const Toolchain* find_toolchain_by_version(const ToolchainsStore& store, std::string_view version);
Toolchain* find_toolchain_by_version(ToolchainsStore& store, std::string_view version);

// The first toolchain of `store` whose identifier equals `identifier`, or null.
const Toolchain* find_toolchain_by_identifier(const ToolchainsStore& store, const Identifier& identifier);
Toolchain* find_toolchain_by_identifier(ToolchainsStore& store, const Identifier& identifier);

// --- The list ---

// One row per version of each toolchain of `store` (consumed), with the toolchain's folder; fails for a
// toolchain whose identifier cannot name a folder.
Result<ToolchainList> list_by_version(const std::filesystem::path& install_dir, ToolchainsStore&& store);

// The text table of `list`, headers bold when `colors` is on; empty when it has no rows.
std::string display_toolchain_list(const ToolchainList& list, style::Colors colors);

// {"toolchains": [...]} without the default.
Result<nlohmann::json> serialize_toolchain_list(const ToolchainList& list);

// The result forms that `output::info` shows: the table (headers bold as standard output allows) and
// the JSON value.
std::string text_form(const ToolchainList& list);
Result<nlohmann::json> json_form(const ToolchainList& list);

}  // namespace quendal::sdk

namespace quendal::remove {

// Removes from `toolchains` every toolchain whose identifier equals `identifier`; the others keep
// their order.
void retain_other_toolchains(std::vector<sdk::Toolchain>& toolchains, const sdk::Identifier& identifier);

}  // namespace quendal::remove
