// The version record of a tool of the family (what --version shows, `.manager-version`, the bundler's
// record in a toolchain manifest) in its four forms: compact JSON, JSON value, read back, human text.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <quendal/common/error.hpp>
#include <quendal/common/json_reader/reader.hpp>
#include <string>
#include <vector>

namespace quendal::version {

struct VersionInfo {
  std::string name;
  std::string version;
  std::string commit_hash;      // of the source revision, 40 hexadecimal digits in our own builds
  std::string commit_date;      // of that revision, year-month-day
  std::string host;             // the platform built for, as a target triple
  std::string build_timestamp;  // UTC, with microseconds and "Z"
  std::optional<std::string> classification;
  std::optional<std::vector<nlohmann::json>> dependencies;  // carried along, never interpreted

  bool operator==(const VersionInfo&) const = default;
};

// Writes `info` to `sink` as one compact JSON object: all eight keys in declared order, absent ones as
// null, no white space, nothing after the closing brace. Fails when `sink` does, or (writing nothing) on a
// text that is not valid UTF-8.
Result<void> write_version_info(const VersionInfo& info, std::ostream& sink);

// `info` as a JSON object with the eight keys (absent ones null); written out, its keys come in byte order.
nlohmann::json version_info_to_value(const VersionInfo& info);

// Reads a record from `reader`: an object (unknown keys skipped; `classification` and `dependencies` may
// be null or absent) or an array of the eight values in declared order; the reader's errors otherwise.
Result<VersionInfo> read_version_info(json_reader::Reader& reader);

// The six lines of the human text, each ending in "\n", the first "{name} {version} ({short hash}
// {commit_date})" with the hash's first seven bytes; fails when the hash cannot be cut there.
Result<std::string> format_version_text(const VersionInfo& info);

}  // namespace quendal::version
