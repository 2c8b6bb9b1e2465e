// The toolchain manager's configuration: the record and its defaults, the file config.json, the
// variables that `config` sets and unsets, and the per-run overrides.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <quendal/common/error.hpp>
#include <quendal/common/url.hpp>
#include <quendal/toolchain_manager/config/variable.hpp>
#include <string>
#include <string_view>

namespace quendal::config {

// The configuration of one run: loaded once at start-up, changed in memory by the overrides.
struct Config {
  std::filesystem::path install_dir;        // root of the toolchains, the store and the downloads
  std::optional<url::Url> toolchain_index;  // absent: the built-in `default_index_url()`

  friend bool operator==(const Config&, const Config&) = default;
};

// New values of the variables of `config`: a text to set, nothing to unset.
using VariableValues = std::map<ConfigVariable, std::optional<std::string>>;

// The record's debug form, e.g. `Config { install_dir: "/home/u/tvx", toolchain_index: None }`, the URL
// as `Some(Url { scheme: "https", host: Some("h"), port: None, path: "/", query: None, fragment: None })`.
std::string debug_text(const Config& config);

// The profile folder joined with "tvx", or "/opt/tvx" when there is no profile folder or its name is
// not valid UTF-8 (which config.json could not hold).
std::filesystem::path default_install_dir();

// The index used when `toolchain_index` is absent, parsed on first use (safely against concurrent first
// use) and kept for the process; "default toolchain-index was not a valid url" should the built-in text
// not parse.
const Result<url::Url>& default_index_url();

// The path of config.json in the configuration directory, which is created with its missing parents.
// The home directory's error and the operating system's error are returned unchanged.
Result<std::filesystem::path> config_file_path();

// Reads config.json: "Unable to open config file from default location" (caused by the operating
// system's error) when it cannot be opened or is no regular file, "Unable to read config file" when it
// cannot be read or holds more than `platform::max_small_file` bytes, else `deserialize_config`'s error.
Result<Config> load_config();

// Reads the text of config.json by the strict reader's rules; the error is the reader's.
Result<Config> deserialize_config(std::string_view text);

// The defaults, logging how they were built and the result at debug level.
Config default_config();

// The exact text that `save_config` writes: "{", the install_dir line, the toolchain_index line when
// there is an index, "}", two-space indent, no final line feed. An install directory that is not valid
// UTF-8 fails with "path contains invalid UTF-8 characters".
Result<std::string> config_file_text(const Config& config);

// Replaces config.json with `config_file_text(config)` atomically, so a failure leaves the old file
// whole. A new file that cannot be created gives "Unable to open config file for writing" caused by the
// operating system's error; a later step's failure is the replacement's own error.
Result<> save_config(const Config& config);

// `config` with `install_dir` replaced by `path` verbatim when it is given.
Config override_install_dir(Config config, std::optional<std::filesystem::path> path);

// `config` with `toolchain_index` replaced by `index` when it is given.
Config override_toolchain_index(Config config, std::optional<url::Url> index);

// `config` with each variable of `values` set (install-dir after `expand_tilde`, toolchain-index parsed
// as an absolute URL) or unset (install-dir back to `default_install_dir()`, toolchain-index removed).
// A text that is no absolute URL fails with "Failed to parse value as URL", caused by the parser's error.
Result<Config> apply_variables(Config config, const VariableValues& values);

// `text` with a leading "~" that stands alone or before "/" replaced by the profile folder; any other
// text, and every text when there is no profile folder, unchanged.
std::filesystem::path expand_tilde(std::string_view text);

// HOME when set and not empty, else the passwd entry's home directory; nothing when neither gives one.
std::optional<std::filesystem::path> user_profile_dir();

}  // namespace quendal::config
