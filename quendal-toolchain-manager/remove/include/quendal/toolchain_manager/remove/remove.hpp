// Removal of an installed SDK version and, once its toolchain serves none, of the toolchain: its folder is
// moved out of the toolchains root into a temporary directory under `tmp`, the store forgets it, and the
// temporary directory is deleted. Each operation is a task and holds the store only while it runs.
#pragma once

#include <filesystem>
#include <optional>
#include <quendal/common/error.hpp>
#include <quendal/common/output.hpp>
#include <quendal/toolchain_manager/config/config.hpp>
#include <quendal/toolchain_manager/sdk/toolchain.hpp>
#include <string_view>

namespace quendal::remove {

inline constexpr std::string_view kLogTarget = "quendal_toolchain_manager::remove";

// A toolchain that has just lost its last version: its identifier and its folder in the toolchains root.
struct EmptiedToolchain {
  sdk::Identifier identifier;
  std::filesystem::path folder;

  friend bool operator==(const EmptiedToolchain&, const EmptiedToolchain&) = default;
};

// What is left to do after a version is removed: nothing, or removing the toolchain it emptied.
using RemovalResult = std::optional<EmptiedToolchain>;

// Removes `version` (compared byte for byte) from the first toolchain of the store of
// `configuration.install_dir` that serves it, and saves the store; the toolchain's record stays even when
// it serves nothing any more, and is then given back with its folder. Errors: "Toolchain with version {}
// not found" when no toolchain serves it, the store's own errors, and the refusal of an identifier that
// cannot name a folder when the folder is needed; the store is left unchanged by every one of them.
[[nodiscard]] Result<RemovalResult> remove_tvx_version(std::string_view version, const output::Output& output,
                                                       const config::Config& configuration);

// Moves `folder`, which must be the folder of `identifier` in the toolchains root, into a new temporary
// directory under the install directory's `tmp`, removes every record of `identifier` from the store,
// saves it, and deletes the temporary directory with the moved folder. A link at `folder` is moved and
// deleted as the link; what it points to is never touched.
[[nodiscard]] Result<> remove_toolchain(const sdk::Identifier& identifier,
                                        const std::filesystem::path& folder, const output::Output& output,
                                        const config::Config& configuration);

}  // namespace quendal::remove
