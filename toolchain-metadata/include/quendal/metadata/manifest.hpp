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

// The two ways `read_manifest` fails; the error's message names the way, its cause gives the reason.
enum class ManifestError {
  FileOpen,  // caused by the operating system's error (or "not a regular file")
  JSONRead,  // caused by the JSON reader's error
};

// The message of an error of kind `kind`: "Failed to open file for reading the toolchain manifest" or
// "Failed to deserialize and read the toolchain manifest from file".
std::string_view message_of(ManifestError kind);

// Reads the manifest file at `path` (which must be a regular file of at most `platform::max_small_file`
// bytes). An error has the message of its `ManifestError` kind and the operating system's error (a larger
// file fails as `JSONRead`, by its size) or the JSON reader's error as its cause.
Result<Manifest> read_manifest(const std::filesystem::path& path);

// Reads the text of a manifest file, as `read_manifest` does once it has the file's content: the JSON
// reader's error under the `ManifestError::JSONRead` message.
Result<Manifest> parse_manifest(std::string_view text);

}  // namespace quendal::metadata
