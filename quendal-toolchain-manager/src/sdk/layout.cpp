#include <quendal/toolchain_manager/sdk/layout.hpp>

namespace quendal::sdk {

std::filesystem::path toolchains_root(const std::filesystem::path& install_dir) {
  return install_dir / "toolchains";
}

Result<std::filesystem::path> toolchain_dir(const std::filesystem::path& install_dir,
                                            const Toolchain& toolchain) {
  return toolchain_dir_in_root(toolchains_root(install_dir), toolchain);
}

Result<std::filesystem::path> toolchain_dir_in_root(const std::filesystem::path& root,
                                                    const Toolchain& toolchain) {
  QTRY(identifiers::ensure_folder_name(toolchain.identifier));
  return root / identifiers::display_identifier(toolchain.identifier);
}

}  // namespace quendal::sdk
