// One installed toolchain as the store records it: its identifier and the SDK versions it serves, the
// operations on that record, and its JSON and debug forms.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <quendal/common/error.hpp>
#include <quendal/toolchain_manager/identifiers/identifiers.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quendal::sdk {

using identifiers::Identifier;
using identifiers::ToolchainSelection;

// One installed toolchain: its identifier and the SDK versions it serves.
struct Toolchain {
  Identifier identifier;
  std::vector<std::string> tvx_versions;

  friend bool operator==(const Toolchain&, const Toolchain&) = default;
};

// A toolchain named `identifier` that serves only `version`.
Toolchain new_toolchain(Identifier identifier, std::string version);

// Refuses a `version` that no command line could give back to uninstall or choose it (one holding a
// NUL): "Version {version} in {where} holds a NUL character, which no command line can name".
Result<> check_version_can_be_named(std::string_view version, std::string_view where);

// Adds `version` to `toolchain` and sorts its versions by bytes; gives the new number of versions, or
// "Version already there" (and no change) when it is there already.
Result<std::size_t> add_version(Toolchain& toolchain, std::string version);

// Toolchain { identifier: TvxVersion("v2.5.0"), tvx_versions: ["v2.5.0"] }.
std::string debug_toolchain(const Toolchain& toolchain);

// Reads a toolchain record: an object with "identifier" and "tvx_versions", or an array of the two.
Result<Toolchain> deserialize_toolchain(const nlohmann::json& value);
// Reads an array of toolchain records.
Result<std::vector<Toolchain>> deserialize_toolchains(const nlohmann::json& value);

// {"identifier": {...}, "tvx_versions": [...]}.
nlohmann::json serialize_toolchain(const Toolchain& toolchain);

}  // namespace quendal::sdk
