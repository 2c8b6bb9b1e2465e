// The rebuild of the toolchain list from the toolchain folders, and the reading of a toolchain's
// environment.
#include <fmt/format.h>

#include <quendal/common/json_reader/records.hpp>
#include <quendal/common/log.hpp>
#include <quendal/common/platform/regular_file.hpp>
#include <quendal/metadata/environment.hpp>
#include <quendal/metadata/manifest.hpp>
#include <quendal/toolchain_manager/sdk/folders.hpp>
#include <quendal/toolchain_manager/sdk/layout.hpp>
#include <system_error>

namespace quendal::sdk {
namespace {

namespace fs = std::filesystem;

constexpr json_reader::Field kVersionReducedFields[] = {{"name"}, {"version"}};
constexpr json_reader::StructShape kVersionReducedShape{"struct VersionReduced", kVersionReducedFields};

// The name and version of the tool that installed the toolchain in `folder`, or the problem text.
std::expected<VersionReduced, std::string> read_manager_version(const fs::path& folder) {
  const fs::path path = folder / ".manager-version";
  // A FIFO or a device planted in a toolchain folder must not stall or feed the rebuild. The file is
  // parsed as it is read, so a failing read is a failed parse.
  auto text =
      platform::read_regular_file(path, "Failed to open", "Failed to parse", platform::max_small_file);
  if (!text) {
    const Error* cause = text.error().cause();
    return std::unexpected(fmt::format("{} {}: {}", text.error().message(), path.string(),
                                       cause != nullptr ? cause->message() : std::string()));
  }
  auto reduced = parse_version_reduced(*text);
  if (!reduced)
    return std::unexpected(fmt::format("Failed to parse {}: {}", path.string(), reduced.error().message()));
  return std::move(*reduced);
}

}  // namespace

Result<VersionReduced> parse_version_reduced(std::string_view text) {
  return json_reader::read_document(text, [](json_reader::Reader& reader) -> Result<VersionReduced> {
    VersionReduced reduced;
    QTRY(json_reader::read_struct(
        reader, kVersionReducedShape,
        [&reduced](json_reader::Reader& field_reader, std::size_t field) -> Result<> {
          (field == 0 ? reduced.name : reduced.version) = QTRY(field_reader.read_string());
          return {};
        }));
    return reduced;
  });
}

Result<Toolchain> read_installed_toolchain(const fs::path& folder) {
  const fs::path manifest_path = folder / "manifest.json";
  auto manifest = metadata::read_manifest(manifest_path);
  if (!manifest)
    return fail(std::move(manifest).error().context(
        fmt::format("Failed to read toolchain manifest from `{}`", manifest_path.string())));
  std::string version = metadata::version_label(manifest->tvx_version);
  QTRY(check_version_can_be_named(version, fmt::format("the manifest of {}", manifest_path.string())));
  log::info(kLogTarget, "Opened toolchain {} from {}", version, folder.string());

  // Only for the log: the file never decides anything.
  if (auto reduced = read_manager_version(folder))
    log::info(kLogTarget, "The toolchain was installed by {} version {}", reduced->name, reduced->version);
  else
    log::warn(kLogTarget, "Failed to read toolchain manager version file: {}", reduced.error());

  std::optional<std::string>& bundle = manifest->bundle_id;
  Identifier identifier =
      bundle.has_value() ? identifiers::bundle_id(std::move(*bundle)) : identifiers::tvx_version(version);
  return new_toolchain(std::move(identifier), std::move(version));
}

std::optional<Toolchain> read_toolchain_entries(fs::directory_iterator& listing) {
  while (listing != fs::directory_iterator()) {
    const fs::path entry = listing->path();
    std::error_code ec;
    // A listing that fails part-way ends there: what it could not list is passed over.
    if (listing.increment(ec); ec)
      listing = fs::directory_iterator();
    // Files are tried like folders; they fail at their manifest.
    auto toolchain = read_installed_toolchain(entry);
    if (toolchain) {
      log::info(kLogTarget, "Found toolchain entry: {}", debug_toolchain(*toolchain));
      return std::move(*toolchain);
    }
    log::info(kLogTarget, "Skipping toolchain entry: {}", toolchain.error().message());
  }
  return std::nullopt;
}

Result<std::vector<Toolchain>> scan_install_dir(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator listing(root, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) {
      log::debug(kLogTarget, "Install directory {} not found, assuming no toolchains", root.string());
      return std::vector<Toolchain>{};
    }
    return fail(Error::from_error_code(ec).context(
        fmt::format("Failed to read from install directory ({})", root.string())));
  }
  std::vector<Toolchain> toolchains;
  for (;;) {
    std::optional<Toolchain> toolchain = read_toolchain_entries(listing);
    if (!toolchain.has_value())
      break;
    toolchains.push_back(std::move(*toolchain));
  }
  return toolchains;
}

Result<ToolchainEnvironment> read_toolchain_environment(const fs::path& folder) {
  const fs::path path = folder / "environment.json";
  auto environment = metadata::read_environment(path);
  if (!environment)
    return fail(std::move(environment)
                    .error()
                    .context(fmt::format("Failed to read toolchain environment from `{}`", path.string())));
  return ToolchainEnvironment{std::move(*environment), folder};
}

}  // namespace quendal::sdk
