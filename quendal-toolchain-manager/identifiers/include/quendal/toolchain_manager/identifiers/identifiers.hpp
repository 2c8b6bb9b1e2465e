// Toolchain identifiers (an SDK version or a bundle id): their text, debug and JSON forms, the patterns
// that tell a version from a bundle id, the identifier read from a toolchain archive's file name, and
// whether an identifier can name a folder. The store and the installation both build on them.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <quendal/common/error.hpp>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace quendal::identifiers {

enum class IdentifierKind { TvxVersion, BundleId };

// The name of an installed toolchain and of its folder. Equal when kind and text are equal byte for
// byte; there is no order.
struct Identifier {
  IdentifierKind kind = IdentifierKind::TvxVersion;
  std::string text;

  friend bool operator==(const Identifier&, const Identifier&) = default;
};

// A `TvxVersion` identifier carrying `text`.
Identifier tvx_version(std::string text);
// A `BundleId` identifier carrying `text`.
Identifier bundle_id(std::string text);

// An explicit choice of one toolchain (the store's default, or `--tvx-version` and
// `--toolchain-bundle-id` of `launch` and `env`).
struct ToolchainSelection {
  Identifier identifier;

  friend bool operator==(const ToolchainSelection&, const ToolchainSelection&) = default;
};

// The debug form of `identifier`, e.g. TvxVersion("v2.5.0"), the text escaped (`debug_text::quoted`).
std::string debug_identifier(const Identifier& identifier);
// The debug form of `selection`, e.g. ToolchainSelection(BundleId("a1b2c3d4e5")).
std::string debug_selection(const ToolchainSelection& selection);

// {"tvx_version": text} or {"bundle_id": text}.
nlohmann::json identifier_to_json(const Identifier& identifier);
// JSON null when `selection` is absent, else the held identifier's object.
nlohmann::json selection_to_json(const std::optional<ToolchainSelection>& selection);

// Reads an object with exactly one key, "tvx_version" or "bundle_id", holding a string; every other
// form is an error. The text is not tested against the identifier patterns.
Result<Identifier> identifier_from_json(const nlohmann::json& value);
// JSON null gives none; anything else is read with `identifier_from_json`.
Result<std::optional<ToolchainSelection>> selection_from_json(const nlohmann::json& value);
// The kind that `key` names as the one key of an identifier's object, or none.
std::optional<IdentifierKind> identifier_kind_of_key(std::string_view key);

// The version pattern, "^v[0-9|a-z|A-Z|\-|\.]+$", compiled on first use (safely from any thread).
const re2::RE2& init_version_regex();
// The bundle-id pattern, "^[0-9|a-z|A-Z]{10}$", compiled on first use (safely from any thread).
const re2::RE2& init_bundle_id_regex();

// Whether the whole of `text` matches the version pattern.
bool is_version(std::string_view text);
// Whether the whole of `text` matches the bundle-id pattern.
bool is_bundle_id(std::string_view text);

// The identifier typed by a user: `TvxVersion` when `text` is a version, else `BundleId` when it is a
// bundle id, else the error "String {} did not match any known identifier patterns".
Result<Identifier> parse_identifier(std::string_view text);

// The identifier in the toolchain archive file name `name`: `BundleId` from the current naming,
// `TvxVersion` from the older one, else the error "Failed to find sdk version for {}. Old format - {} |
// New format - {}". The result is not tested against the identifier patterns.
Result<Identifier> identifier_from_tarball_name(std::string_view name);

// The text form of `identifier`: its text alone, which names the toolchain's folder (a reference into
// `identifier`).
const std::string& display_identifier(const Identifier& identifier);

// Whether `text` is one plain path component: not empty, not "." or "..", no "/" and no NUL.
bool plain_component(std::string_view text);

// The last component of `name` taken as a path, as an archive's file name: trailing "/" and "."
// components are passed over; none when `name` is empty, is only "/" and "." components, or ends in "..".
std::optional<std::string_view> last_path_component(std::string_view name);

// Nothing when the text of `identifier` can name a folder (`plain_component`), else the error
// "Identifier {} cannot name a toolchain folder" with its debug form; checked wherever a folder is
// made from an identifier.
Result<> ensure_folder_name(const Identifier& identifier);

}  // namespace quendal::identifiers
