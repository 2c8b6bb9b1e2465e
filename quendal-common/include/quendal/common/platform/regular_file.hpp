// Reading a file that must be a plain file (a toolchain's manifest and environment list, config.json,
// .manager-version): a FIFO, a device or a directory in its place is refused without blocking on it.
#pragma once

#include <filesystem>
#include <quendal/common/error.hpp>
#include <quendal/common/platform/file.hpp>
#include <string>
#include <string_view>

namespace quendal::platform {

// Opens the existing regular file `path` read-only (`File::open` with `Access::Read` and
// `Creation::MustExist`).
Result<File> open_regular_file(const std::filesystem::path& path);

// The whole content of the regular file at `path`, closed again before returning. A failure to open it,
// or a file of another kind, is the operating system's error (or "not a regular file") under
// `open_message`; a failure while reading it is the operating system's error under `read_message`.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::string_view open_message,
                                      std::string_view read_message);

}  // namespace quendal::platform
