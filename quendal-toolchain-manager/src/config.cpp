/*
 * Builds, edits, stores and renders the toolchain manager's settings: an install directory and an
 * optional toolchain index URL. default_config starts from the user's profile folder;
 * apply_variables and the override functions take a Config by value and return the changed one.
 * save_config renders it as JSON text and replaces config.json with that. For output, text_form
 * gives labelled lines and json_form a JSON object. An empty toolchain_index means that none was
 * configured, and it is left out of the file and of both outputs.
 */
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <quendal/common/build_settings.hpp>
#include <quendal/common/debug_text.hpp>
#include <quendal/common/home.hpp>
#include <quendal/common/log.hpp>
#include <quendal/common/output.hpp>
#include <quendal/common/platform/fs.hpp>
#include <quendal/common/platform/user.hpp>
#include <quendal/common/utf8.hpp>
#include <quendal/toolchain_manager/config.hpp>
#include <system_error>
#include <utility>

namespace quendal::config {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "quendal_toolchain_manager::config";
constexpr std::string_view kToolName = "quendal-toolchain-manager";
constexpr std::string_view kFileName = "config.json";

// Appends `text` as a JSON string: quote and backslash escaped, the short escapes for the usual
// controls, "\u00xx" for the other bytes below 0x20, every other byte as it is.
void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        else
          out.push_back(c);
    }
  }
  out.push_back('"');
}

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

// atomic_replace_file names its failed step in the outer message; only the first step, making the new
// file, stands for opening config.json for writing.
bool is_creation_failure(const Error& error) {
  // The test depends on the wording of that message, so the two must change together. The null
  // check is what lets save_config dereference the cause.
  return error.message().starts_with("Failed to create temporary file ") && error.cause() != nullptr;
}

}  // namespace

std::string debug_text(const Config& config) {
  return fmt::format("Config {{ install_dir: {}, toolchain_index: {} }}",
                     debug_text::quoted(config.install_dir.native()),
                     config.toolchain_index ? fmt::format("Some({})", url_debug_text(*config.toolchain_index))
                                            : std::string("None"));
}

// An empty HOME counts as unset, so the passwd entry is asked next instead of an empty path being
// returned.
std::optional<fs::path> user_profile_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
    return fs::path(home);
  return platform::passwd_home_dir();
}

fs::path default_install_dir() {
  if (std::optional<fs::path> profile = user_profile_dir())
    return *profile / "tvx";
  return "/opt/tvx";
}

const url::Url& default_index_url() {
  // Parsed once, on the first call, and kept for the rest of the run. The lambda relies on
  // fail_run not returning, since value() is taken right after it.
  static const url::Url url = [] {
    Result<url::Url> parsed = url::Url::parse(default_index_url_text());
    if (!parsed)
      output::fail_run(std::move(parsed).error().context("default toolchain-index was not a valid url"));
    return std::move(parsed).value();
  }();
  return url;
}

Result<fs::path> config_file_path() {
  const fs::path dir = QTRY(home::config_dir(kToolName));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return fail(Error::from_errno(ec.value()));
  return dir / kFileName;
}

Config default_config() {
  log::debug(kLogTarget, "Constructing the configuration from the defaults");
  Config config{default_install_dir(), std::nullopt};
  log::debug(kLogTarget, "Current config: {}", debug_text(config));
  return config;
}

// Refuses a non-UTF-8 path up front, because append_json_string would copy its bytes into the file
// unchanged. The comma travels with the optional second member, so without an index the object
// closes right after the install_dir line.
Result<std::string> config_file_text(const Config& config) {
  const std::string& install_dir = config.install_dir.native();
  if (!utf8::is_valid(install_dir))
    return fail("path contains invalid UTF-8 characters");
  std::string text = "{\n  \"install_dir\": ";
  append_json_string(text, install_dir);
  if (config.toolchain_index) {
    text += ",\n  \"toolchain_index\": ";
    append_json_string(text, config.toolchain_index->text());
  }
  text += "\n}";
  return text;
}

// Renders the text before touching the file, so a path that is not UTF-8 returns an error and
// leaves the old config.json in place.
Result<> save_config(const Config& config) {
  const fs::path path = QTRY(config_file_path());
  const std::string text = QTRY(config_file_text(config));
  Result<> replaced = platform::atomic_replace_file(path, text);
  // Swaps the message about a temporary file for one about the config file and keeps the
  // underlying cause; other failures pass through unchanged.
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

// Works on its own copy, so an unparsable URL returns an error and no half-changed configuration.
// A variable without a value is an unset: the install directory goes back to its default, the
// index becomes empty.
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
  // The parts are joined as strings below because fs::path's operator/ would treat "/tc" as
  // absolute and drop the profile folder. A lone "~" adds an empty rest and gives the folder
  // itself.
  std::optional<fs::path> profile = user_profile_dir();
  if (!profile)
    return fs::path(text);
  // The separator stays as typed: "~/tc" is the profile folder, "/", "tc".
  return fs::path(profile->native() + std::string(text.substr(1)));
}

void write_config_line(std::string& out, std::string_view label, std::string_view value,
                       style::Colors colors) {
  out += style::paint(label, style::Color::Green, colors);
  out += ": ";
  out += value;
  out += '\n';
}

// Display must not fail over a path that is not UTF-8, so it is converted lossily here, whereas
// config_file_text rejects it.
std::string config_text(const Config& config, style::Colors colors) {
  std::string text;
  write_config_line(text, "Install directory", utf8::to_lossy(config.install_dir.native()), colors);
  if (config.toolchain_index)
    write_config_line(text, "Toolchain index", config.toolchain_index->text(), colors);
  return text;
}

// The lossy conversion keeps the string valid UTF-8, without which nlohmann's dump() throws by
// default. The result is for display: a path altered this way no longer names the same directory.
nlohmann::json serialize_config(const Config& config) {
  nlohmann::json value = nlohmann::json::object();
  value["install_dir"] = utf8::to_lossy(config.install_dir.native());
  if (config.toolchain_index)
    value["toolchain_index"] = config.toolchain_index->text();
  return value;
}

std::string text_form(const Config& config) {
  return config_text(config, style::stdout_colors());
}

Result<nlohmann::json> json_form(const Config& config) {
  return serialize_config(config);
}

}  // namespace quendal::config
