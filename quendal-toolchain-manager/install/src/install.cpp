#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <quendal/common/debug_text.hpp>
#include <quendal/common/log.hpp>
#include <quendal/common/platform/file.hpp>
#include <quendal/common/platform/fs.hpp>
#include <quendal/common/test_hook.hpp>
#include <quendal/common/utf8.hpp>
#include <quendal/metadata/manifest.hpp>
#include <quendal/toolchain_manager/index/download.hpp>
#include <quendal/toolchain_manager/index/index.hpp>
#include <quendal/toolchain_manager/install/install.hpp>
#include <quendal/toolchain_manager/install/unpack.hpp>
#include <quendal/toolchain_manager/sdk/layout.hpp>
#include <utility>

namespace quendal::install {
namespace {

namespace fs = std::filesystem;

// Forgets, in `store` as read, the records of `identifier` that an uninstall killed between taking the
// toolchain's folder away and saving the store leaves behind. Such a record serves no version and has no
// folder, so it stands for nothing installed; were it kept, the install would add its version to a
// toolchain that is not there. The next save of the store drops it for good.
void forget_removal_leftovers(sdk::ToolchainsStore& store, const Identifier& identifier,
                              const fs::path& install_dir) {
  std::erase_if(store.toolchains, [&](const sdk::Toolchain& toolchain) {
    if (toolchain.identifier != identifier || !toolchain.tvx_versions.empty())
      return false;
    const Result<fs::path> folder = sdk::toolchain_dir(install_dir, toolchain);
    if (!folder)
      return false;
    if (const Result<platform::EntryKind> kind = platform::entry_kind_at(*folder, platform::Links::Refuse);
        !kind || *kind != platform::EntryKind::None)
      return false;
    log::info(kLogTarget, "Forgetting the record of {}, whose folder an interrupted removal took away",
              identifiers::debug_identifier(identifier));
    return true;
  });
}

// The toolchain `identifier` of `store` when it serves a version. One without versions may be under
// removal (an uninstall removes the last version, then the toolchain): an install that took it as
// installed would report a toolchain that is gone right after. The install goes on instead and records its
// version in it, which keeps the removal from taking it.
const sdk::Toolchain* serving_toolchain(const sdk::ToolchainsStore& store, const Identifier& identifier) {
  const sdk::Toolchain* found = sdk::find_toolchain_by_identifier(store, identifier);
  return found != nullptr && !found->tvx_versions.empty() ? found : nullptr;
}

// The identifier that the archive's file name `name` carries, read from its last component.
Result<Identifier> identifier_from_file_name(std::string_view name) {
  const std::optional<std::string_view> last = identifiers::last_path_component(name);
  if (!last)
    return fail("No filename in tarball path");
  if (!utf8::is_valid(*last))
    return fail("Filename not valid UTF-8");
  return identifiers::identifier_from_tarball_name(*last);
}

// The archive record of the index entry for `identifier`.
struct IndexedArchive {
  index::ToolchainIndex toolchain_index;
  const index::ToolchainIndexEntry* entry = nullptr;
  index::ArchiveRecord record;
};

Result<IndexedArchive> find_archive(const config::Config& configuration, const Identifier& identifier,
                                    const output::Output& output) {
  IndexedArchive found{QTRY(index::fetch_index(configuration, output)), nullptr, {}};
  found.entry = QTRY(index::find_entry(found.toolchain_index, identifier));
  std::optional<index::ArchiveRecord> record = index::max_version_entry(*found.entry);
  if (!record)
    return fail(std::string(index::kNoArchiveRecord));
  found.record = *std::move(record);
  return found;
}

// The archive to unpack: the downloaded one, still open with the lock under which it was verified, or
// an archive file given by its path.
using ArchiveSource = std::variant<index::DownloadedArchive, fs::path>;

// Removes from `tmp` the temporary directories that runs killed while they unpacked or removed a
// toolchain left behind. Nothing here may fail the install: a directory that cannot be removed now is
// tried again by the next install.
void remove_abandoned_temp_dirs(const fs::path& tmp) {
  Result<std::vector<platform::AbandonedTempDir>> abandoned = platform::remove_abandoned_temp_dirs(tmp);
  if (!abandoned) {
    log::warn(kLogTarget, "Failed to look for folders that interrupted runs left in {}: {}",
              utf8::lossy_path(tmp), fmt::join(abandoned.error().chain(), ": "));
    return;
  }
  for (const platform::AbandonedTempDir& dir : *abandoned) {
    if (dir.removed)
      log::info(kLogTarget, "Removed {}, left by an interrupted run", utf8::lossy_path(dir.path));
    else
      log::warn(kLogTarget, "Failed to remove {}, left by an interrupted run: {}", utf8::lossy_path(dir.path),
                fmt::join(dir.removed.error().chain(), ": "));
  }
}

// A fresh temporary directory in the install directory's `tmp`, held until the install ends.
Result<platform::TempDir> make_temp_dir(const fs::path& install_dir) {
  const fs::path tmp = install_dir / "tmp";
  remove_abandoned_temp_dirs(tmp);
  QTRY(with_context(platform::create_directories(tmp), "Failed to create tmp directory"));
  return with_context(platform::TempDir::create_held_in(tmp), "Failed to create TempDir object");
}

// Unpacks `archive` into `temp_dir` as the task "unpack_toolchain"; the archive is closed on return,
// which releases its lock.
Result<> unpack_source(ArchiveSource archive, const output::Output& output, const fs::path& temp_dir) {
  if (const auto* downloaded = std::get_if<index::DownloadedArchive>(&archive))
    return unpack_archive(output, downloaded->file, temp_dir);
  return unpack_archive_at(output, std::get<fs::path>(archive), temp_dir);
}

// The SDK version that the unpacked toolchain in `temp_dir` serves, from its manifest.
Result<std::string> manifest_version(const fs::path& temp_dir) {
  const metadata::Manifest manifest = QTRY(with_context(metadata::read_manifest(temp_dir / "manifest.json"),
                                                        "Failed to read manifest of installed toolchain"));
  std::string version = metadata::version_label(manifest.tvx_version);
  QTRY(sdk::check_version_can_be_named(version, "the manifest of installed toolchain"));
  return version;
}

// Unpacks `archive`, the archive of the toolchain `identifier`, and records it, deciding again on the
// store as it is now. `requested_version` is the version an install by version asked for; other
// sources take the version from the unpacked manifest.
Result<InstallOutcome> unpack_and_record(const config::Config& configuration,
                                         const version::VersionInfo& info, const output::Output& output,
                                         ArchiveSource archive, const Identifier& identifier,
                                         const std::optional<std::string>& requested_version) {
  const fs::path& install_dir = configuration.install_dir;
  // Deleted with its contents on every way out but the move into place; declared before the store, so
  // that the store's lock is released before the deletion.
  platform::TempDir temp_dir = QTRY(make_temp_dir(install_dir));
  // Opened before the unpacking, which starts writing the tree back early, so that the flush reports
  // failures of that write-back too.
  const platform::FileSystemFlush flush = QTRY(platform::FileSystemFlush::open(temp_dir.path()));
  QTRY(unpack_source(std::move(archive), output, temp_dir.path()));
  QTRY(write_manager_version(temp_dir.path(), info));
  test_hook::reached("install.manager_version");
  // Outside the store's lock: the flush of a large tree takes a while, and nobody needs to wait for it.
  QTRY(flush.flush());
  test_hook::reached("install.flushed");

  sdk::ToolchainsStore store = QTRY(sdk::open_store_for_update(install_dir));
  test_hook::reached("install.store_opened");
  forget_removal_leftovers(store, identifier, install_dir);
  std::string version;
  if (requested_version)
    version = *requested_version;
  else
    version = QTRY(manifest_version(temp_dir.path()));

  if (sdk::Toolchain* same = sdk::find_toolchain_by_identifier(store, identifier)) {
    // Another run installed this toolchain while this one was unpacking it.
    if (!sdk::add_version(*same, version))
      return AlreadyInstalled{identifiers::tvx_version(version), identifier};
    fs::path directory = QTRY(sdk::toolchain_dir(install_dir, *same));
    QTRY(sdk::save_store(std::move(store)));
    return CompatibleFound{identifier, std::move(directory), version};
  }
  if (const sdk::Toolchain* serving = sdk::find_toolchain_by_version(store, version))
    return AlreadyInstalled{identifiers::tvx_version(version), serving->identifier};

  store.toolchains.push_back(sdk::new_toolchain(identifier, version));
  PlacedToolchain placed = QTRY(
      move_into_place(identifier, std::move(temp_dir), sdk::toolchains_root(install_dir), std::move(store)));
  Identifier selection = requested_version ? identifiers::tvx_version(*requested_version) : placed.identifier;
  return Installed{std::move(placed.identifier), std::move(placed.directory), std::move(selection)};
}

Result<InstallOutcome> install_version(const config::Config& configuration, const std::string& version,
                                       const version::VersionInfo& info, const output::Output& output) {
  // Held through the index fetch until the download begins, so that no other run changes the store
  // between this look at it and the decision below.
  sdk::ToolchainsStore store = QTRY(sdk::open_store_for_update(configuration.install_dir));
  if (!identifiers::is_version(version))
    return failf("Input {} not recognizable as a version", version);
  if (const sdk::Toolchain* serving = sdk::find_toolchain_by_version(store, version))
    return AlreadyInstalled{identifiers::tvx_version(version), serving->identifier};

  IndexedArchive archive = QTRY(find_archive(configuration, identifiers::tvx_version(version), output));
  const Identifier identifier = QTRY(identifiers::identifier_from_tarball_name(archive.record.filename));
  forget_removal_leftovers(store, identifier, configuration.install_dir);
  if (sdk::Toolchain* compatible = sdk::find_toolchain_by_identifier(store, identifier)) {
    if (!sdk::add_version(*compatible, version))
      return AlreadyInstalled{identifiers::tvx_version(version), identifier};
    fs::path directory = QTRY(sdk::toolchain_dir(configuration.install_dir, *compatible));
    QTRY(sdk::save_store(std::move(store)));
    return CompatibleFound{identifier, std::move(directory), version};
  }
  sdk::release_store(store);

  log::debug(kLogTarget, "Downloading version {} from index", version);
  index::DownloadedArchive downloaded = QTRY(
      index::download_toolchain(archive.toolchain_index.index_url, configuration, *archive.entry, output));
  return unpack_and_record(configuration, info, output, std::move(downloaded), identifier, version);
}

Result<InstallOutcome> install_bundle_id(const config::Config& configuration, const std::string& bundle_id,
                                         const version::VersionInfo& info, const output::Output& output) {
  const sdk::ToolchainsStore store = QTRY(sdk::read_store(configuration.install_dir));
  if (!identifiers::is_bundle_id(bundle_id))
    return failf("Input {} not recognizable as a bundle-id", bundle_id);
  const Identifier requested = identifiers::bundle_id(bundle_id);

  IndexedArchive archive = QTRY(find_archive(configuration, requested, output));
  const Identifier identifier = QTRY(identifier_from_file_name(archive.record.filename));
  if (identifier != requested)
    return failf("Identifier {} inferred from the tarball name does not equal the requested identifier {}",
                 identifiers::debug_identifier(identifier), identifiers::debug_identifier(requested));
  if (const sdk::Toolchain* installed = serving_toolchain(store, identifier))
    return AlreadyInstalled{identifier, installed->identifier};

  log::debug(kLogTarget, "Downloading bundle-id {} from index", identifier.text);
  index::DownloadedArchive downloaded = QTRY(
      index::download_toolchain(archive.toolchain_index.index_url, configuration, *archive.entry, output));
  return unpack_and_record(configuration, info, output, std::move(downloaded), identifier, std::nullopt);
}

Result<InstallOutcome> install_archive_file(const config::Config& configuration, const fs::path& archive,
                                            const version::VersionInfo& info, const output::Output& output) {
  const sdk::ToolchainsStore store = QTRY(sdk::read_store(configuration.install_dir));
  const Identifier identifier = QTRY(identifier_from_file_name(archive.native()));
  log::debug(kLogTarget, "Inferring identifier {} from the tarball bundle", identifier.text);
  if (const sdk::Toolchain* installed = serving_toolchain(store, identifier))
    return AlreadyInstalled{identifier, installed->identifier};
  return unpack_and_record(configuration, info, output, archive, identifier, std::nullopt);
}

}  // namespace

Result<InstallOutcome> install_toolchain(const config::Config& configuration, const cli::InstallOpts& opts,
                                         const version::VersionInfo& info, const output::Output& output) {
  if (opts.tvx_version)
    return install_version(configuration, *opts.tvx_version, info, output);
  if (opts.toolchain_bundle_id)
    return install_bundle_id(configuration, *opts.toolchain_bundle_id, info, output);
  if (opts.toolchain_bundle)
    return install_archive_file(configuration, *opts.toolchain_bundle, info, output);
  return fail("internal error: the install request names no toolchain");
}

}  // namespace quendal::install
