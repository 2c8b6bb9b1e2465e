// Installing one toolchain: from an SDK version or a bundle id looked up in the toolchain index (its
// archive downloaded and verified), or from an archive file; unpacked into a temporary directory of the
// install directory's `tmp`, given this tool's `.manager-version`, moved into `toolchains` and recorded in
// the store. When the store shows that nothing new is needed, the installation stops early and says why.
#pragma once

#include <filesystem>
#include <quendal/common/error.hpp>
#include <quendal/common/output.hpp>
#include <quendal/common/platform/fs.hpp>
#include <quendal/common/version.hpp>
#include <quendal/toolchain_manager/cli/records/options.hpp>
#include <quendal/toolchain_manager/config/config.hpp>
#include <quendal/toolchain_manager/identifiers/identifiers.hpp>
#include <quendal/toolchain_manager/sdk/store.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace quendal::install {

using identifiers::Identifier;

// An installed toolchain already serves the request: `requested` is what the request amounted to,
// `installed` the identifier of that toolchain.
struct AlreadyInstalled {
  Identifier requested;
  Identifier installed;

  friend bool operator==(const AlreadyInstalled&, const AlreadyInstalled&) = default;
};

// `version` was added to the installed toolchain `identifier`, whose folder is `directory`.
struct CompatibleFound {
  Identifier identifier;
  std::filesystem::path directory;
  std::string version;

  friend bool operator==(const CompatibleFound&, const CompatibleFound&) = default;
};

// A new toolchain was unpacked and moved to its folder `directory`; `selection` is what the install
// command makes the default (the requested version, or the toolchain's own identifier).
struct Installed {
  Identifier identifier;
  std::filesystem::path directory;
  Identifier selection;

  friend bool operator==(const Installed&, const Installed&) = default;
};

using InstallOutcome = std::variant<AlreadyInstalled, CompatibleFound, Installed>;

// Installs the toolchain that `opts` names (`tvx_version`, else `toolchain_bundle_id`, else
// `toolchain_bundle`) into `configuration.install_dir`, writing `info` into it as `.manager-version`.
// An install by version holds the store's lock from its first look at the store through the index fetch
// until the download begins; every source holds it again from its second look, after the unpacking,
// until the toolchain is moved and recorded. The unpacked tree is flushed to the disk before the store
// records it. On every error no partly unpacked toolchain is left in `toolchains` and the temporary
// directory is gone; the downloaded archive stays in `downloads`.
Result<InstallOutcome> install_toolchain(const config::Config& configuration, const cli::InstallOpts& opts,
                                         const version::VersionInfo& info, const output::Output& output);

// The toolchain's folder after `move_into_place`.
struct PlacedToolchain {
  Identifier identifier;
  std::filesystem::path directory;
};

// Moves the unpacked tree `unpacked` to `toolchains_dir`/`identifier`'s text and saves `store`, opened
// for update, which holds the new record of `identifier` as its last toolchain. A folder already at the
// target stops the move with "Install directory {} already exists", unless it is what an interrupted
// install left: a directory that no other record names and whose `.manager-version` is a regular file,
// which is then moved aside into a temporary directory of `tmp` (beside `toolchains_dir`) and deleted
// after the save. Errors: "Failed to create TVX install directory ({})", the refusal of an identifier
// that cannot name a folder, "Failed to move toolchain from {} to {}", the store's own; on each failure
// before the save the store is dropped unsaved and `unpacked` deleted.
Result<PlacedToolchain> move_into_place(const Identifier& identifier, platform::TempDir unpacked,
                                        const std::filesystem::path& toolchains_dir,
                                        sdk::ToolchainsStore&& store);

}  // namespace quendal::install
