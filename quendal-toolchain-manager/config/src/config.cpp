#include <fmt/format.h>

#include <cstdint>
#include <quendal/common/build_settings.hpp>
#include <quendal/common/debug_text.hpp>
#include <quendal/common/home.hpp>
#include <quendal/common/json_reader/messages.hpp>
#include <quendal/common/json_reader/records.hpp>
#include <quendal/common/json_text.hpp>
#include <quendal/common/log.hpp>
#include <quendal/common/platform/file.hpp>
#include <quendal/common/platform/fs.hpp>
#include <quendal/common/platform/regular_file.hpp>
#include <quendal/common/platform/user.hpp>
#include <quendal/common/utf8.hpp>
#include <quendal/toolchain_manager/config/config.hpp>
#include <quendal/toolchain_manager/program/program.hpp>
#include <utility>

namespace quendal::config {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "quendal_toolchain_manager::config";
constexpr std::string_view kFileName = "config.json";

std::string optional_debug_text(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", debug_text::quoted(*text)) : std::string("None");
}

// The URL's parts, never its user part, so that a password cannot reach a log line.
std::string url_debug_text(const url::Url& url) {
  const std::optional<std::uint16_t> port = url.port();
  return fmt::format("Url {{ scheme: {}, host: {}, port: {}, path: {}, query: {}, fragment: {} }}",
                     debug_text::quoted(url.scheme()), optional_debug_text(url.host()),
                     port ? fmt::format("Some({})", *port) : std::string("None"),
                     debug_text::quoted(url.path()), optional_debug_text(url.query()),
                     optional_debug_text(url.fragment()));
}

std::string default_index_url_text() {
  return fmt::format("https://{}/.pc-tools/toolchain-v3/index-{}.json", build::kDownloadHost,
                     build::kIndexPlatform);
}

constexpr json_reader::Field kConfigFields[] = {
    {"install_dir", json_reader::Presence::Required},
    {"toolchain_index", json_reader::Presence::Optional},
};
constexpr json_reader::StructShape kConfigShape{"struct Config", kConfigFields};

// Reads field number `field` of the record (in declared order) into `config`.
Result<> read_field(json_reader::Reader& reader, std::size_t field, Config& config) {
  if (field == 0) {
    config.install_dir = QTRY(json_reader::read_path_string(reader));
    return {};
  }
  if (QTRY(reader.take_null())) {
    config.toolchain_index.reset();
    return {};
  }
  const std::string text = QTRY(reader.read_string("a string representing an URL"));
  Result<url::Url> url = url::Url::parse(text);
  if (!url)
    return fail(reader.error(
        json_reader::invalid_value_message(json_reader::describe_string(text), url.error().message())));
  config.toolchain_index = std::move(url).value();
  return {};
}

// Of the steps of atomic_replace_file, only the first, making the new file, stands for opening
// config.json for writing.
bool is_creation_failure(const Error& error) {
  return error.kind() == ErrorKind::CreationFailed && error.cause() != nullptr;
}

}  // namespace

std::string debug_text(const Config& config) {
  return fmt::format("Config {{ install_dir: {}, toolchain_index: {} }}",
                     debug_text::quoted(config.install_dir.native()),
                     config.toolchain_index ? fmt::format("Some({})", url_debug_text(*config.toolchain_index))
                                            : std::string("None"));
}

std::optional<fs::path> user_profile_dir() {
  return platform::profile_folder();
}

fs::path default_install_dir() {
  // config.json holds UTF-8 only: a profile folder whose name is not UTF-8 could never be saved as the
  // default, so that `--restore-default` would fail for good. It counts as no profile folder.
  if (std::optional<fs::path> profile = user_profile_dir(); profile && utf8::is_valid(profile->native()))
    return *profile / "tvx";
  return "/opt/tvx";
}

const Result<url::Url>& default_index_url() {
  static const Result<url::Url> url =
      with_context(url::Url::parse(default_index_url_text()), "default toolchain-index was not a valid url");
  return url;
}

Result<fs::path> config_file_path() {
  const fs::path dir = QTRY(home::config_dir(program::kProgramName));
  QTRY(platform::create_directories(dir));
  return dir / kFileName;
}

Result<Config> load_config() {
  const fs::path path = QTRY(config_file_path());
  // Something other than a regular file there (a FIFO would block a reader) fails as an open would.
  // Only `config` writes the file, and never large: a larger one is refused without being read whole, like
  // any unreadable file (the defaults serve).
  const std::string text =
      QTRY(platform::read_regular_file(path, "Unable to open config file from default location",
                                       "Unable to read config file", platform::max_small_file));
  return deserialize_config(text);
}

Result<Config> deserialize_config(std::string_view text) {
  return json_reader::read_document(text, [](json_reader::Reader& reader) -> Result<Config> {
    Config config;
    QTRY(json_reader::read_struct(reader, kConfigShape,
                                  [&config](json_reader::Reader& field_reader, std::size_t field) {
                                    return read_field(field_reader, field, config);
                                  }));
    return config;
  });
}

Config default_config() {
  log::debug(kLogTarget, "Constructing the configuration from the defaults");
  Config config{default_install_dir(), std::nullopt};
  log::debug(kLogTarget, "Current config: {}", debug_text(config));
  return config;
}

Result<std::string> config_file_text(const Config& config) {
  const std::string& install_dir = config.install_dir.native();
  if (!utf8::is_valid(install_dir))
    return fail("path contains invalid UTF-8 characters");
  std::string text;
  json_text::Writer writer(text, json_text::Style::Pretty);
  writer.begin_object();
  QTRY(writer.key("install_dir"));
  QTRY(writer.string(install_dir));
  if (config.toolchain_index) {
    QTRY(writer.key("toolchain_index"));
    QTRY(writer.string(config.toolchain_index->text()));
  }
  writer.end_object();
  return text;
}

Result<> save_config(const Config& config) {
  const fs::path path = QTRY(config_file_path());
  const std::string text = QTRY(config_file_text(config));
  Result<> replaced = platform::atomic_replace_file(path, text);
  if (!replaced && is_creation_failure(replaced.error()))
    return fail(replaced.error().cause()->context("Unable to open config file for writing"));
  return replaced;
}

Config override_install_dir(Config config, std::optional<fs::path> path) {
  if (path)
    config.install_dir = std::move(*path);
  return config;
}

Config override_toolchain_index(Config config, std::optional<url::Url> index) {
  if (index)
    config.toolchain_index = std::move(*index);
  return config;
}

Result<Config> apply_variables(Config config, const VariableValues& values) {
  for (const auto& [variable, value] : values) {
    switch (variable) {
      case ConfigVariable::InstallDir:
        config.install_dir = value ? expand_tilde(*value) : default_install_dir();
        break;
      case ConfigVariable::ToolchainIndexUrl: {
        if (!value) {
          config.toolchain_index.reset();
          break;
        }
        Result<url::Url> parsed = url::Url::parse(*value);
        if (!parsed)
          return fail(std::move(parsed).error().context("Failed to parse value as URL"));
        config.toolchain_index = std::move(parsed).value();
        break;
      }
    }
  }
  return config;
}

fs::path expand_tilde(std::string_view text) {
  // A backslash is a file-name character here, so "~\x" is a name that begins with a tilde.
  if (!text.starts_with('~') || (text.size() > 1 && text[1] != '/'))
    return fs::path(text);
  std::optional<fs::path> profile = user_profile_dir();
  if (!profile)
    return fs::path(text);
  // The separator stays as typed: "~/tc" is the profile folder, "/", "tc".
  return fs::path(profile->native() + std::string(text.substr(1)));
}

}  // namespace quendal::config
