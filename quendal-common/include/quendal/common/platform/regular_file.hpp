// Opening a file that a toolchain brings along (its manifest, its environment list) for reading, when it
// must be a plain file: a FIFO, a device or a directory in its place is refused without blocking on it.
#pragma once

#include <filesystem>
#include <quendal/common/error.hpp>
#include <quendal/common/platform/file.hpp>

namespace quendal::platform {

// Opens the existing `path` read-only and close-on-exec, and keeps it only when it is a regular file
// (links followed). The error is the operating system's, or "not a regular file" for anything else.
Result<File> open_regular_file(const std::filesystem::path& path);

}  // namespace quendal::platform
