#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <quendal/common/platform/file.hpp>
#include <quendal/common/utf8.hpp>

#include "durability.hpp"

namespace quendal::install {

Result<> flush_to_disk(const std::filesystem::path& dir) {
  const auto failed = [&] {
    return fail(Error::last_os_error().context(
        fmt::format("Failed to flush {} to the disk", utf8::to_lossy(dir.native()))));
  };
  const platform::File folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.is_open())
    return failed();
  // One flush of the whole file system is far cheaper than one per unpacked file, and it covers the
  // directories' entries as well.
  if (::syncfs(folder.fd()) != 0)
    return failed();
  return {};
}

}  // namespace quendal::install
