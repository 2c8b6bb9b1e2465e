// Reading a file that must be a plain file (a toolchain's manifest and environment list, config.json,
// .manager-version): a FIFO, a device or a directory in its place is refused without blocking on it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <quendal/common/error.hpp>
#include <quendal/common/platform/file.hpp>
#include <string>
#include <string_view>

namespace quendal::platform {

// The bound of the small files that the program reads whole (a toolchain's manifest, environment list and
// `.manager-version`, config.json): 10 MiB, as much as an index may hold. Nothing the program writes
// comes near it, and a toolchain archive of a few megabytes can unpack a file of gigabytes.
inline constexpr std::size_t max_small_file = std::size_t{10} * 1024 * 1024;

// Opens the existing regular file `path` read-only (`File::open` with `Access::Read` and
// `Creation::MustExist`).
Result<File> open_regular_file(const std::filesystem::path& path);

// The whole content of the regular file at `path`, at most `max_size` bytes, closed again before
// returning. A failure to open it, or a file of another kind, is the operating system's error (or "not a
// regular file") under `open_message`; a failure while reading it is the operating system's error under
// `read_message`, and so is a file of more than `max_size` bytes ("{path} is larger than {max_size}
// bytes"), found without reading more than one byte past the bound, also of a file that grows meanwhile.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::string_view open_message,
                                      std::string_view read_message, std::size_t max_size);

}  // namespace quendal::platform
