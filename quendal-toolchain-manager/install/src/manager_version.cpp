/*
 * Renders version information in memory, then writes it into a directory as the manager version
 * file, adding the path to a write error.
 */
#include <fmt/format.h>

#include <quendal/common/platform/inside_dir.hpp>
#include <quendal/toolchain_manager/install/unpack.hpp>
#include <sstream>

namespace quendal::install {

Result<> write_manager_version(const std::filesystem::path& dir, const version::VersionInfo& info) {
  std::ostringstream buffer;
  // Fails before anything in `dir` is touched, and without the path context.
  QTRY(version::write_version_info(info, buffer));
  // `is_interrupted_install` needs a file of this name to recognise a leftover folder.
  const std::string name(kManagerVersionFile);
  return context_version_file_write(platform::replace_file_in(dir, name, buffer.view()), dir / name);
}

Result<> context_version_file_write(Result<> result, const std::filesystem::path& path) {
  return with_context(std::move(result), [&] {
    return fmt::format("Failed to write to toolchain manager version file {}", path.string());
  });
}

}  // namespace quendal::install
