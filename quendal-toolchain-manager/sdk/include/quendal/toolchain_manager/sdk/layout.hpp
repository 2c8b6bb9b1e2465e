// The install directory's layout: the toolchains root beside the store file, and one folder per
// toolchain named by its identifier.
#pragma once

#include <filesystem>
#include <quendal/common/error.hpp>
#include <quendal/toolchain_manager/sdk/toolchain.hpp>
#include <string>
#include <string_view>

namespace quendal::sdk {

inline constexpr std::string_view kLogTarget = "quendal_toolchain_manager::sdk";
// The store file's name, which the store's error messages show instead of its path.
inline constexpr std::string_view kStoreFileName = "toolchains.json";

// `install_dir` joined with "toolchains": the toolchains root.
std::filesystem::path toolchains_root(const std::filesystem::path& install_dir);

// The folder of `toolchain`: the toolchains root joined with the identifier's text. An identifier that
// is not one plain path component is refused (`identifiers::ensure_folder_name`), so nothing outside the
// toolchains root is ever named.
Result<std::filesystem::path> toolchain_dir(const std::filesystem::path& install_dir,
                                            const Toolchain& toolchain);

// The text of `toolchain_dir` for the toolchains root `root` (`toolchains_root` of the install
// directory), made without building a path, for callers that name the folders of many toolchains.
Result<std::string> toolchain_dir_text(const std::filesystem::path& root, const Toolchain& toolchain);

}  // namespace quendal::sdk
