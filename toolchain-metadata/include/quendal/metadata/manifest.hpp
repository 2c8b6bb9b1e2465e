// The manifest that every toolchain folder carries (`manifest.json`): the SDK version the toolchain
// serves, its bundle id, the SDK repository and the record of the tool that built the bundle.
#pragma once

#include <filesystem>
#include <optional>
#include <quendal/common/error.hpp>
#include <quendal/common/version.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace quendal::metadata {

struct TvxVersionTag {
  std::string tag;
  bool operator==(const TvxVersionTag&) const = default;
};

struct TvxVersionBranch {
  std::string commit_sha;
  std::string branch_name;
  bool operator==(const TvxVersionBranch&) const = default;
};

struct TvxVersionCommit {
  std::string sha;
  bool operator==(const TvxVersionCommit&) const = default;
};

// The SDK version of a toolchain; in the file an object tagged by "type" ("tag", "branch", "commit").
using TvxVersion = std::variant<TvxVersionTag, TvxVersionBranch, TvxVersionCommit>;

// The SDK version text of `version`: the tag, the branch_name or the sha.
const std::string& version_label(const TvxVersion& version);

struct Manifest {
  TvxVersion tvx_version;
  std::optional<std::string> bundle_id;  // an empty text counts as present
  std::string tvx_repo_url;              // held, never interpreted
  version::VersionInfo toolchain_bundler;
  bool operator==(const Manifest&) const = default;
};

// Reads the manifest file at `path` (which must be a regular file of at most `platform::max_small_file`
// bytes). A file that cannot be opened (or is not a regular file) fails with "Failed to open file for
// reading the toolchain manifest" over the operating system's error (or "not a regular file"); one that
// cannot be read or parsed, or is larger than the bound, with "Failed to deserialize and read the
// toolchain manifest from file" over the operating system's error, the size or the JSON reader's error.
Result<Manifest> read_manifest(const std::filesystem::path& path);

// Reads the text of a manifest file, as `read_manifest` does once it has the file's content: the JSON
// reader's error under "Failed to deserialize and read the toolchain manifest from file".
Result<Manifest> parse_manifest(std::string_view text);

}  // namespace quendal::metadata
