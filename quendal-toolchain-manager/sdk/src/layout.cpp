#include <quendal/toolchain_manager/sdk/layout.hpp>

namespace quendal::sdk {

std::filesystem::path toolchains_root(const std::filesystem::path& install_dir) {
  return install_dir / "toolchains";
}

Result<std::filesystem::path> toolchain_dir(const std::filesystem::path& install_dir,
                                            const Toolchain& toolchain) {
  QTRY(identifiers::ensure_folder_name(toolchain.identifier));
  return toolchains_root(install_dir) / identifiers::display_identifier(toolchain.identifier);
}

Result<std::string> toolchain_dir_text(const std::filesystem::path& root, const Toolchain& toolchain) {
  QTRY(identifiers::ensure_folder_name(toolchain.identifier));
  // What `root / name` gives for a name that is one plain component: a separator between them unless the
  // root is empty or already ends with one.
  std::string text = root.native();
  if (!text.empty() && text.back() != '/')
    text += '/';
  text += identifiers::display_identifier(toolchain.identifier);
  return text;
}

}  // namespace quendal::sdk
